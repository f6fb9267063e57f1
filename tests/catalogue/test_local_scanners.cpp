#include "support/FixtureHome.h"

#include "catalogue/FolderMeasure.h"
#include "catalogue/LocalScanners.h"
#include "catalogue/ModelSort.h"
#include "catalogue/StoreRoots.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}   // namespace

class TestLocalScanners : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void missingStoresAreEmpty();
    void lmStudioListsOnlyModelFoldersTwoLevelsDown();
    void hubCacheListsOnlyRepositoryFolders();
    void equalKeysKeepListingOrder();
    void folderSizes_data();
    void folderSizes();
    void unreadableSubfolderIsSkipped();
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

void TestLocalScanners::unreadableSubfolderIsSkipped()
{
    if (geteuid() == 0)
        QSKIP("permissions do not restrict root");
    const QString path =
        home.addLMStudioModel("acme", "Corvid", {{"a.bin", 10}, {"locked/b.bin", 20}, {"z/c.bin", 30}});
    QVERIFY(QFile::setPermissions(path + "/locked", QFileDevice::Permissions()));
    const qint64 size = folderSize(path);
    QFile::setPermissions(path + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(size, qint64(40));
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
