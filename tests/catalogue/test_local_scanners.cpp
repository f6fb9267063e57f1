#include "support/FixtureHome.h"

#include "catalogue/FolderMeasure.h"
#include "catalogue/LocalScanners.h"
#include "catalogue/ModelSort.h"
#include "catalogue/NameParser.h"
#include "catalogue/StoreRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <optional>

namespace {

QStringList describe(const QList<ParsedModel>& models)
{
    QStringList lines;
    for (const ParsedModel& model : models)
        lines.append(model.publisher() + QLatin1Char('|') + model.repo() + QLatin1Char('|') + model.fullPath());
    return lines;
}

// The order in which the file system lists the folder, which a stable sort must keep for equal keys.
QStringList listingOrder(const QString& folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// A file of exactly size bytes, created (sparse) inside the open folder dir.
bool writeSparseFileAt(int dir, const char* name, qint64 size)
{
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool sized = ftruncate(fd, size) == 0;
    return close(fd) == 0 && sized;
}

// A chain of `depth` folders "d" below root, with a 7-byte file at the top and a 1000-byte file and
// an empty model.gguf at the bottom. Built through descriptors, one level at a time: its paths are
// far longer than a path may be.
bool makeDeepTree(const QString& root, int depth)
{
    int dir = open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || !writeSparseFileAt(dir, "top.bin", 7))
        return false;
    for (int level = 1; level <= depth; ++level) {
        const int child = mkdirat(dir, "d", 0755) == 0 ? openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        close(dir);
        if (child < 0)
            return false;
        dir = child;
    }
    const bool written = writeSparseFileAt(dir, "bottom.bin", 1000) && writeSparseFileAt(dir, "model.gguf", 0);
    close(dir);
    return written;
}

// Removes the chain of makeDeepTree from the bottom up (QDir cannot: the paths are too long).
void removeDeepTree(const QString& root, int depth)
{
    int dir = open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int reached = 0;
    while (dir >= 0 && reached < depth) {
        const int child = openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child < 0)
            break;
        close(dir);
        dir = child;
        ++reached;
    }
    for (; dir >= 0 && reached >= 0; --reached) {
        for (const char* name : {"top.bin", "model.gguf", "bottom.bin"})
            unlinkat(dir, name, 0);
        if (reached == 0)
            break;
        const int parent = openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(dir);
        dir = parent;
        if (dir >= 0)
            unlinkat(dir, "d", AT_REMOVEDIR);
    }
    if (dir >= 0)
        close(dir);
}

// folderSize(path) as a user whom permissions restrict: in this process when it is not privileged,
// otherwise in a child process that gives up root for the unprivileged "nobody" (65534). None when
// that child cannot be run.
std::optional<qint64> measuredWithoutPrivileges(const QString& path)
{
    if (geteuid() != 0)
        return folderSize(path);
    int channel[2];
    if (pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        qint64 size = -1;
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0)
            size = folderSize(path);
        const bool sent = write(channel[1], &size, sizeof size) == sizeof size;
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    qint64 size = -1;
    const bool received = child > 0 && read(channel[0], &size, sizeof size) == sizeof size;
    close(channel[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return received && size >= 0 ? std::optional<qint64>(size) : std::nullopt;
}

// Lowers the soft limit on open descriptors to a few above those open now, for its lifetime.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int spare)
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        const rlim_t open = rlim_t(QDir(QStringLiteral("/proc/self/fd"))
                                       .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                       .size());
        rlimit lowered = saved;
        lowered.rlim_cur = open + rlim_t(spare);
        active = lowered.rlim_cur < saved.rlim_cur && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool isActive() const { return active; }

private:
    rlimit saved{};
    bool active = false;
};

}   // namespace

class TestLocalScanners : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void missingStoresAreEmpty();
    void lmStudioListsOnlyModelFoldersTwoLevelsDown();
    void hubCacheListsOnlyRepositoryFolders();
    void equalKeysKeepListingOrder();
    void namesThatAreNotUtf8KeepTheirOwnFolder_data();
    void namesThatAreNotUtf8KeepTheirOwnFolder();
    void folderSizes_data();
    void folderSizes();
    void unreadableSubfolderIsSkipped_data();
    void unreadableSubfolderIsSkipped();
    void deepTreeUnderALowDescriptorLimit();
    void sizesPastTheLargestCountSaturate();
    void datesAdded();

private:
    FixtureHome home;   // before anything asks for the store roots
};

void TestLocalScanners::init()
{
    QVERIFY(home.isValid());
    home.clearStores();
}

void TestLocalScanners::missingStoresAreEmpty()
{
    QCOMPARE(lmStudioRoot(), home.lmStudioModels());
    QCOMPARE(hubCacheRoot(), home.hubCache());
    QVERIFY(scanLMStudioModels().isEmpty());
    QVERIFY(scanHubCacheModels().isEmpty());
    // A store root that is a file is no store.
    QVERIFY(FixtureHome::writeSparseFile(home.lmStudioModels(), 1));
    QVERIFY(FixtureHome::writeSparseFile(home.hubCache(), 1));
    QVERIFY(scanLMStudioModels().isEmpty());
    QVERIFY(scanHubCacheModels().isEmpty());
}

void TestLocalScanners::lmStudioListsOnlyModelFoldersTwoLevelsDown()
{
    const QString root = home.lmStudioModels();
    home.addLMStudioModel("acme", "Corvid-8B-GGUF", {{"corvid.gguf", 10}, {"deeper/level/ignored.bin", 1}});
    home.addLMStudioModel("acme", ".hidden-model");
    home.addLMStudioModel(".hidden-publisher", "Visible-Model");
    home.addLMStudioModel("acme", "Borealis-7B");
    QVERIFY(FixtureHome::writeSparseFile(root + "/.DS_Store", 6));
    QVERIFY(FixtureHome::writeSparseFile(root + "/stray.gguf", 6));
    QVERIFY(FixtureHome::writeSparseFile(root + "/acme/loose-file.gguf", 6));
    QVERIFY(FixtureHome::writeSparseFile(root + "/acme/.DS_Store", 6));

    // A publisher folder that is a link to a folder elsewhere is scanned like a real one; a link to a
    // model folder is a model; dangling links and links to files are not.
    const QString elsewhere = home.path() + "/elsewhere";
    QVERIFY(QDir().mkpath(elsewhere + "/Linked-Owl-3B"));
    QVERIFY(QDir().mkpath(elsewhere + "/model-target"));
    QVERIFY(QFile::link(elsewhere, root + "/linked-publisher"));
    QVERIFY(QFile::link(elsewhere + "/model-target", root + "/acme/Heron-2B"));
    QVERIFY(QFile::link(elsewhere + "/missing", root + "/acme/Dangling-1B"));
    QVERIFY(QFile::link(root + "/stray.gguf", root + "/acme/File-Link"));

    QCOMPARE(describe(scanLMStudioModels()),
             (QStringList{
                 "acme|Borealis-7B|" + root + "/acme/Borealis-7B",
                 "acme|Corvid-8B-GGUF|" + root + "/acme/Corvid-8B-GGUF",
                 "acme|Heron-2B|" + root + "/acme/Heron-2B",
                 "linked-publisher|Linked-Owl-3B|" + root + "/linked-publisher/Linked-Owl-3B",
                 "linked-publisher|model-target|" + root + "/linked-publisher/model-target",
             }));
    const QList<ParsedModel> models = scanLMStudioModels();
    for (const ParsedModel& model : models)
        QCOMPARE(model.source(), Source::lmStudio);
    // The folder walk gives the format of a model whose name says nothing.
    QCOMPARE(models.at(1).typeLabel(), std::optional<QString>("GGUF"));
}

void TestLocalScanners::hubCacheListsOnlyRepositoryFolders()
{
    const QString root = home.hubCache();
    home.addHubRepo("acme/Corvid--Mini", {{"model.gguf", "blob-a", 5}});
    home.addHubRepo("a/b--c", {}, false);
    home.addHubRepo("gpt9", {{"weights.bin", "blob-b", 5}});
    QVERIFY(QDir().mkpath(root + "/datasets--x--y"));
    QVERIFY(QDir().mkpath(root + "/Models--upper--case"));
    QVERIFY(QDir().mkpath(root + "/.locks/models--acme--Corvid--Mini"));
    QVERIFY(FixtureHome::writeSparseFile(root + "/models--file--not-a-folder", 3));
    QVERIFY(FixtureHome::writeSparseFile(root + "/version.txt", 1));
    QVERIFY(QDir().mkpath(home.path() + "/linked-repo"));
    QVERIFY(QFile::link(home.path() + "/linked-repo", root + "/models--linked--Repo"));
    QVERIFY(QDir().mkpath(root + "/models--empty--"));

    const QList<ParsedModel> models = scanHubCacheModels();
    QCOMPARE(describe(models), (QStringList{
                                   "a|b--c|" + root + "/models--a--b--c",
                                   "acme|Corvid--Mini|" + root + "/models--acme--Corvid--Mini",
                                   "empty||" + root + "/models--empty--",
                                   "linked|Repo|" + root + "/models--linked--Repo",
                               }));
    for (const ParsedModel& model : models)
        QCOMPARE(model.source(), Source::huggingFace);
    // The snapshot link named .gguf tells the format although the blob has no extension.
    QCOMPARE(models.at(1).typeLabel(), std::optional<QString>("GGUF"));
    QCOMPARE(models.at(1).displayName(), QStringLiteral("Corvid Mini"));
}

void TestLocalScanners::equalKeysKeepListingOrder()
{
    // Same family tag and display name under many publishers: the listing order survives the sort,
    // around models that sort before and after them.
    for (int i = 0; i < 12; ++i)
        home.addLMStudioModel(QStringLiteral("pub%1").arg(i), "Corvid-8B");
    home.addLMStudioModel("pub3", "Corvid-3B");
    home.addLMStudioModel("pub5", "Corvid-Instruct");
    QStringList expected{"pub3|Corvid-3B"};
    for (const QString& publisher : listingOrder(home.lmStudioModels()))
        expected.append(publisher + "|Corvid-8B");
    expected.append("pub5|Corvid-Instruct");

    QStringList found;
    for (const ParsedModel& model : scanLMStudioModels())
        found.append(model.publisher() + QLatin1Char('|') + model.repo());
    QCOMPARE(found, expected);
}

void TestLocalScanners::namesThatAreNotUtf8KeepTheirOwnFolder_data()
{
    QTest::addColumn<QString>("store");
    QTest::newRow("LM Studio") << "lmstudio";
    QTest::newRow("hub cache") << "hub";
}

void TestLocalScanners::namesThatAreNotUtf8KeepTheirOwnFolder()
{
    // x<FF> is not UTF-8 and decodes to x<U+FFFD>; its twin is x<U+FFFD> written in UTF-8. Both must
    // be listed, measured and walked as themselves.
    QFETCH(QString, store);
    const bool hub = store == "hub";
    const QString parentPath = hub ? home.hubCache() : home.lmStudioModels() + "/pub";
    QVERIFY(QDir().mkpath(parentPath));
    const QByteArray parent = QFile::encodeName(parentPath);
    const QByteArray prefix = hub ? "models--pub--" : "";
    const QByteArray invalid = parent + '/' + prefix + "x\xff";
    const QByteArray twin = parent + '/' + prefix + "x\xef\xbf\xbd";
    // QDir cannot remove a name that is not UTF-8 (it re-encodes the decoded name): clean up here.
    const auto removeFolders = qScopeGuard([&] {
        for (const QByteArray& folder : {invalid, twin}) {
            for (const char* file : {"/w.gguf", "/w.safetensors"})
                unlink(QByteArray(folder + file).constData());
            rmdir(folder.constData());
        }
    });
    for (const QByteArray& folder : {invalid, twin})
        QVERIFY(mkdir(folder.constData(), 0755) == 0);
    const auto writeFile = [](const QByteArray& folder, const char* name, qint64 size) {
        const int dir = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool written = dir >= 0 && writeSparseFileAt(dir, name, size);
        if (dir >= 0)
            close(dir);
        return written;
    };
    QVERIFY(writeFile(invalid, "w.gguf", 111));
    QVERIFY(writeFile(twin, "w.safetensors", 333));

    const QList<ParsedModel> models = hub ? scanHubCacheModels() : scanLMStudioModels();
    QCOMPARE(models.size(), 2);
    const qsizetype first = models.at(0).nativePath() == invalid ? 0 : 1;
    const ParsedModel& invalidModel = models.at(first);
    const ParsedModel& twinModel = models.at(1 - first);
    QCOMPARE(invalidModel.nativePath(), invalid);
    QCOMPARE(twinModel.nativePath(), twin);
    // One text for both on screen; the bytes tell them apart.
    QCOMPARE(invalidModel.fullPath(), parentPath + '/' + QString::fromUtf8(prefix) + QStringLiteral("x\uFFFD"));
    QCOMPARE(twinModel.fullPath(), invalidModel.fullPath());
    QCOMPARE(invalidModel.repo(), QStringLiteral("x\uFFFD"));
    QCOMPARE(folderSize(invalidModel.nativePath()), qint64(111));
    QCOMPARE(folderSize(twinModel.nativePath()), qint64(333));
    QCOMPARE(invalidModel.typeLabel(), std::optional<QString>("GGUF"));
    QCOMPARE(twinModel.typeLabel(), std::optional<QString>("safetensors"));

    // Without its twin, the decoded path names nothing at all: the bytes still find the folder.
    QVERIFY(unlink(QByteArray(twin + "/w.safetensors").constData()) == 0 && rmdir(twin.constData()) == 0);
    QVERIFY(folderDateAdded(invalidModel.nativePath()) > distantPast());
    QCOMPARE(folderSize(invalidModel.nativePath()), qint64(111));
}

void TestLocalScanners::folderSizes_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("hub repo: blob once, refs/main, no links") << "hub" << qint64(4'000'000'000) + 40;
    QTest::newRow("hidden and linked entries count nothing") << "lmstudio" << qint64(7'000'000'123);
    QTest::newRow("model made of links") << "links" << qint64(0);
    QTest::newRow("missing folder") << "missing" << qint64(0);
    QTest::newRow("a file, not a folder") << "file" << qint64(0);
}

void TestLocalScanners::folderSizes()
{
    QFETCH(QString, layout);
    QString path;
    if (layout == "hub") {
        // One 4 GB blob reached through two snapshot links (two file names, same content).
        path = home.addHubRepo("acme/Corvid-8B", {{"model.gguf", "big", 4'000'000'000}, {"copy/model.gguf", "big", 0}});
    } else if (layout == "lmstudio") {
        path = home.addLMStudioModel("acme", "Corvid",
                                     {{"a.gguf", 7'000'000'000},
                                      {"sub/deeper/b.txt", 123},
                                      {".cache/huge.bin", 9'000'000'000},
                                      {".hidden", 50}});
        QVERIFY(QFile::link(path + "/a.gguf", path + "/alias.gguf"));
        QVERIFY(QFile::link(home.path(), path + "/home-link"));   // a link to a folder is not entered
        QVERIFY(mkfifo(QFile::encodeName(path + "/pipe").constData(), 0600) == 0);
    } else if (layout == "links") {
        const QString blob = home.path() + "/elsewhere/blob";
        QVERIFY(FixtureHome::writeSparseFile(blob, 1000));
        path = home.addLMStudioModel("acme", "Linked");
        QVERIFY(QFile::link(blob, path + "/model.gguf"));
    } else if (layout == "missing") {
        path = home.path() + "/no-such-model";
    } else {
        path = home.path() + "/plain-file";
        QVERIFY(FixtureHome::writeSparseFile(path, 99));
    }
    QTEST(folderSize(path), "bytes");
}

void TestLocalScanners::unreadableSubfolderIsSkipped_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("no access") << 0000;
    // Listed, but nothing inside can be reached: the walk must still climb back out of it.
    QTest::newRow("listable, not searchable") << 0444;
    QTest::newRow("searchable, not listable") << 0111;
}

void TestLocalScanners::unreadableSubfolderIsSkipped()
{
    QFETCH(int, mode);
    const QString path = home.addLMStudioModel(
        "acme", "Corvid", {{"a.bin", 10}, {"locked/b.bin", 20}, {"locked/inner/d.bin", 40}, {"z/c.bin", 30}});
    QVERIFY(QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                   QFileDevice::ExeOther));
    QVERIFY(chmod(QFile::encodeName(path + "/locked").constData(), mode_t(mode)) == 0);
    const std::optional<qint64> size = measuredWithoutPrivileges(path);
    chmod(QFile::encodeName(path + "/locked").constData(), 0755);
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!size)
        QSKIP("cannot measure as an unprivileged user here");
    QCOMPARE(*size, qint64(40));
}

void TestLocalScanners::deepTreeUnderALowDescriptorLimit()
{
    // 3000 folders deep with 16 descriptors to spare: a walk that keeps one folder open per level
    // runs out and would take the rest of the tree for unreadable. The format walk looks at 400
    // entries at most, so it gets a chain of 350.
    constexpr int depth = 3000;
    constexpr int formatDepth = 350;
    // In memory where possible: thousands of folder operations on a journalled disk take seconds.
    const QString base =
        QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir deep(base + QStringLiteral("/larkspan-deep-XXXXXX"));
    QTemporaryDir formatted(base + QStringLiteral("/larkspan-deep-XXXXXX"));
    QVERIFY(deep.isValid() && formatted.isValid());
    QVERIFY(makeDeepTree(deep.path(), depth));
    QVERIFY(makeDeepTree(formatted.path(), formatDepth));
    qint64 size = 0;
    std::optional<QString> format;
    bool limited = false;
    {
        const DescriptorLimit limit(16);
        limited = limit.isActive();
        size = folderSize(deep.path());
        format = formatFromFolder(formatted.path());
    }
    removeDeepTree(deep.path(), depth);
    removeDeepTree(formatted.path(), formatDepth);
    QVERIFY(limited);
    QCOMPARE(size, qint64(1007));
    QCOMPARE(format, std::optional<QString>(QStringLiteral("GGUF")));
}

void TestLocalScanners::sizesPastTheLargestCountSaturate()
{
    // Two sparse 5 EiB files: their sum does not fit in 63 bits. Only a file system that allows such
    // sizes can hold them (tmpfs does; ext4 stops at 16 TiB).
    QTemporaryDir shm(QStringLiteral("/dev/shm/larkspan-sizes-XXXXXX"));
    if (!shm.isValid())
        QSKIP("no /dev/shm");
    constexpr qint64 fiveEiB = qint64(5) << 60;
    const int dir = open(QFile::encodeName(shm.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(dir >= 0);
    const bool written = writeSparseFileAt(dir, "a.bin", fiveEiB) && writeSparseFileAt(dir, "b.bin", fiveEiB);
    close(dir);
    if (!written)
        QSKIP("the file system does not take 5 EiB files");
    QCOMPARE(folderSize(shm.path()), std::numeric_limits<qint64>::max());
}

void TestLocalScanners::datesAdded()
{
    QVERIFY(distantPast().isValid());
    QVERIFY(distantPast() < QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()));
    QCOMPARE(folderDateAdded(home.path() + "/no-such-model"), distantPast());

    // The folder's own date, not its contents': set an old modification time on the folder and a
    // new one on a file inside. With a birth time the folder reads its creation (now), without one
    // its modification time (2001); never the file's.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);
    const QString path = home.addLMStudioModel("acme", "Corvid", {{"a.bin", 1}});
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(5);
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6, 789), QTimeZone::utc());
    const QDateTime future(QDate(2040, 1, 1), QTime(0, 0), QTimeZone::utc());
    const auto setModified = [](const QString& file, const QDateTime& date) {
        const qint64 msecs = date.toMSecsSinceEpoch();
        const struct timespec times[2] = {{msecs / 1000, (msecs % 1000) * 1000000},
                                          {msecs / 1000, (msecs % 1000) * 1000000}};
        return utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0;
    };
    QVERIFY(setModified(path + "/a.bin", future));
    QVERIFY(setModified(path, old));
    const QDateTime added = folderDateAdded(path);
    struct statx info {};
    QVERIFY(statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &info) == 0);
    if (info.stx_mask & STATX_BTIME) {
        QVERIFY2(added >= before && added <= after, qPrintable(added.toString(Qt::ISODateWithMs)));
    } else {
        QCOMPARE(added, old);
    }
    QVERIFY(added > distantPast());
}

QTEST_GUILESS_MAIN(TestLocalScanners)
#include "test_local_scanners.moc"
