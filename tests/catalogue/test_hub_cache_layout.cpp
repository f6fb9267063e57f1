/*
 * Checks how a model repository is laid out in the hub cache on disk, by running the write
 * operations in a temporary home and comparing what is there afterwards. The normal order is
 * prepareRepoDirectory for the folders, placeBlob to move a download in, linkSnapshotFile to link
 * to it from a snapshot, and writeMainRef last, since the repository counts as downloaded only
 * once that ref exists. Refused names and ids are checked by listing the whole home before and
 * after, so a stray file anywhere in it shows. All tests share one home, which init() empties
 * before each row.
 */
#include "support/FixtureHome.h"

#include "catalogue/HubCacheLayout.h"
#include "catalogue/StoreRoots.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Has the form of a commit id, 40 hex digits. It serves both as the name of the snapshot folder
// and as the text of refs/main.
const QString sha = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f9012345678");

// A file that cannot be opened gives a marker text, not an empty array, so a missing file cannot
// pass for an empty one. Links are followed, so a snapshot path gives the bytes of its blob.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QString writeTemporary(const QString& folder, const QByteArray& content)
{
    // The name comes from a hash of the content, so different downloads in one test get different
    // files. An empty path is returned if the file cannot be created.
    const QString path = folder + QStringLiteral("/download-") + QString::number(qHash(content));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return path;
}

// Returns the target exactly as stored in the link. Qt's own functions give an absolute path,
// which would hide whether the link is relative. An empty string means that the path is not a link
// or does not exist.
QString linkTarget(const QString& path)
{
    char buffer[4096];
    const ssize_t length = readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    // readlink() does not end the text with a NUL, so the string has to be built from the returned
    // length.
    return length < 0 ? QString() : QString::fromUtf8(buffer, length);
}

// Every entry below root: "path" for a folder ("/" appended), "path -> target" for a link, "path = bytes"
// for a file. Hidden entries included, so nothing written on the side goes unnoticed.
QStringList tree(const QString& root)
{
    QStringList entries;
    // Without the System flag Qt leaves out links whose target is missing. Links to folders are
    // listed but not entered, as following them is not asked for.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        // The link test has to come first: isDir() follows links, so a link to a folder would
        // otherwise be listed as a real folder.
        if (info.isSymLink())
            entries.append(relative + QStringLiteral(" -> ") + linkTarget(path));
        else if (info.isDir()) {
            entries.append(relative + QLatin1Char('/'));
        } else {
            entries.append(relative + QStringLiteral(" = ") + QString::fromUtf8(readAll(path)));
        }
    }
    // The iterator promises no order. Sorting makes two listings comparable, and expected lists
    // must be written in sorted order.
    entries.sort();
    return entries;
}

}   // namespace

// QTest runs the private slots in the order they are declared, and each one ending in _data
// supplies the rows for the test of the same name.
class TestHubCacheLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void repoFolderNames_data();
    void repoFolderNames();
    void fullWriteSequence();
    void existingBlobIsReused();
    void existingFoldersAndRefsAreReplacedCleanly();
    void whateverSitsAtTheLinkPathIsReplaced_data();
    void whateverSitsAtTheLinkPathIsReplaced();
    void fileSystemErrorsArePassedOn();
    void unsafeNamesWriteNothing_data();
    void unsafeNamesWriteNothing();
    void unsafeRepoIDsTouchNothing_data();
    void unsafeRepoIDsTouchNothing();
    void unusualButSafeRepoIDsWork_data();
    void unusualButSafeRepoIDsWork();

private:
    FixtureHome home;   // before anything asks for the store roots
    // Lies inside the home but outside the hub cache, so a listing of the whole home also shows
    // whether a download was moved or deleted.
    QString downloads;
};

void TestHubCacheLayout::init()
{
    QVERIFY(home.isValid());
    home.clearStores();
    downloads = home.path() + QStringLiteral("/downloads");
    // Downloads from the previous row are removed, and the folder is made again because
    // writeTemporary does not create it.
    QDir(downloads).removeRecursively();
    QVERIFY(QDir().mkpath(downloads));
}

// These rows are about the mapping from id to folder name only. It is lenient and drops empty
// parts, so "acme//Corvid" and "/acme/Corvid/" give the same folder as "acme/Corvid". The
// operations tested further down refuse such ids.
void TestHubCacheLayout::repoFolderNames_data()
{
    QTest::addColumn<QString>("repoID");
    QTest::addColumn<QString>("folder");
    QTest::newRow("owner and name") << "acme/Corvid-8B"
                                    << "models--acme--Corvid-8B";
    QTest::newRow("single part") << "gpt9"
                                 << "models--gpt9";
    QTest::newRow("doubled slash") << "acme//Corvid"
                                   << "models--acme--Corvid";
    QTest::newRow("outer slashes") << "/acme/Corvid/"
                                   << "models--acme--Corvid";
    // The parts are joined with "--" into one folder name, so no slash is left and the dots cannot
    // lead upwards.
    QTest::newRow("dot dot stays inside the cache") << "../etc"
                                                    << "models--..--etc";
}

void TestHubCacheLayout::repoFolderNames()
{
    QFETCH(QString, repoID);
    QFETCH(QString, folder);
    // The root is compared first: if it did not follow the fixture's home, the operations would
    // work on the real cache of whoever runs the tests.
    QCOMPARE(hubCacheRoot(), home.hubCache());
    QCOMPARE(repoDirectory(repoID), home.hubCache() + QLatin1Char('/') + folder);
}

void TestHubCacheLayout::fullWriteSequence()
{
    const QString id = QStringLiteral("acme/Corvid-8B");
    QVERIFY(!isRepoDownloaded(id));

    const FsResult<QString> prepared = prepareRepoDirectory(id, sha);
    QVERIFY2(prepared.ok(), qPrintable(prepared.error()));
    QCOMPARE(prepared.value(), home.hubCache() + QStringLiteral("/models--acme--Corvid-8B"));
    const QString repo = prepared.value();

    const QString first = writeTemporary(downloads, "gguf bytes");
    const FsResult<QString> placed = placeBlob(id, first, QStringLiteral("blob1"));
    QVERIFY2(placed.ok(), qPrintable(placed.error()));
    QCOMPARE(placed.value(), repo + QStringLiteral("/blobs/blob1"));
    // The download is moved, not copied, so no second set of the same bytes stays behind.
    QVERIFY(!QFileInfo::exists(first));
    QVERIFY(linkSnapshotFile(id, sha, QStringLiteral("model.gguf"), QStringLiteral("blob1")).ok());

    const QString second = writeTemporary(downloads, "nested bytes");
    QVERIFY(placeBlob(id, second, QStringLiteral("blob2")).ok());
    // The folders a and a/b do not exist in the snapshot yet, and making them is up to
    // linkSnapshotFile.
    QVERIFY(linkSnapshotFile(id, sha, QStringLiteral("a/b/c.bin"), QStringLiteral("blob2")).ok());
    // The blobs and links are all in place, yet the repository does not count as downloaded. The
    // main ref marks completion, so writing it before the files would make a broken download look
    // finished.
    QVERIFY(!isRepoDownloaded(id));

    const FsResult<void> ref = writeMainRef(id, sha);
    QVERIFY2(ref.ok(), qPrintable(ref.error()));
    QVERIFY(isRepoDownloaded(id));

    const QString snapshot = QStringLiteral("snapshots/") + sha;
    // The complete listing also proves that no temporary file is left. The number of "../" steps
    // follows the depth: model.gguf needs two to climb from the snapshot folder to the repository,
    // and a/b/c.bin needs two more for its folders a and b.
    QCOMPARE(tree(repo), (QStringList{
                             "blobs/",
                             "blobs/blob1 = gguf bytes",
                             "blobs/blob2 = nested bytes",
                             "refs/",
                             "refs/main = " + sha,
                             "snapshots/",
                             snapshot + "/",
                             snapshot + "/a/",
                             snapshot + "/a/b/",
                             snapshot + "/a/b/c.bin -> ../../../../blobs/blob2",
                             snapshot + "/model.gguf -> ../../blobs/blob1",
                         }));
    // The links resolve to the blobs.
    QCOMPARE(readAll(repo + "/" + snapshot + "/a/b/c.bin"), QByteArray("nested bytes"));
    // The ref holds the id and nothing else, not even a final newline.
    QCOMPARE(readAll(repo + QStringLiteral("/refs/main")), sha.toUtf8());
}

void TestHubCacheLayout::existingBlobIsReused()
{
    const QString id = QStringLiteral("acme/Corvid-8B");
    QVERIFY(prepareRepoDirectory(id, sha).ok());
    const QString blob = repoDirectory(id) + QStringLiteral("/blobs/shared");
    QVERIFY(FixtureHome::writeSparseFile(blob, 0));
    {
        // The inner scope closes the file, so its bytes are on disk before placeBlob looks at it.
        QFile file(blob);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("first copy");
    }
    // Different bytes under the same blob name make it visible which of the two survives. In real
    // use a blob name stands for one content, so keeping the first loses nothing.
    const QString duplicate = writeTemporary(downloads, "second copy");
    const FsResult<QString> placed = placeBlob(id, duplicate, QStringLiteral("shared"));
    QVERIFY(placed.ok());
    QCOMPARE(placed.value(), blob);
    QCOMPARE(readAll(blob), QByteArray("first copy"));
    // The unneeded download is deleted and the call still succeeds, so the caller has nothing to
    // tidy up in either case.
    QVERIFY(!QFileInfo::exists(duplicate));
}

void TestHubCacheLayout::existingFoldersAndRefsAreReplacedCleanly()
{
    const QString id = QStringLiteral("acme/Corvid-8B");
    QVERIFY(prepareRepoDirectory(id, sha).ok());
    const QString repo = repoDirectory(id);
    QVERIFY(FixtureHome::writeSparseFile(repo + QStringLiteral("/blobs/kept"), 3));
    const QStringList before = tree(repo);
    // Preparing a repository again must not disturb what it holds, such as the blob named kept.
    // Adding a revision to an existing repository depends on that.
    QVERIFY(prepareRepoDirectory(id, sha).ok());
    QCOMPARE(tree(repo), before);

    // A longer earlier ref is replaced completely.
    QVERIFY(writeMainRef(id, sha + sha).ok());
    // The ref goes from 80 characters to 3. Overwriting in place without shortening the file would
    // leave 77 old ones after "abc".
    QVERIFY(writeMainRef(id, QStringLiteral("abc")).ok());
    QCOMPARE(readAll(repo + QStringLiteral("/refs/main")), QByteArray("abc"));

    // A link at refs/main is replaced, never written through.
    const QString outside = home.path() + QStringLiteral("/outside.txt");
    // Starts out empty, so any byte written through the link would show.
    QVERIFY(FixtureHome::writeSparseFile(outside, 0));
    QVERIFY(QFile::remove(repo + QStringLiteral("/refs/main")));
    QVERIFY(QFile::link(outside, repo + QStringLiteral("/refs/main")));
    QVERIFY(writeMainRef(id, sha).ok());
    QCOMPARE(readAll(outside), QByteArray());
    QVERIFY(!QFileInfo(repo + QStringLiteral("/refs/main")).isSymLink());
    QCOMPARE(readAll(repo + QStringLiteral("/refs/main")), sha.toUtf8());
    // Only main may be left in the folder: a temporary file used for the replacement must be gone,
    // hidden or not.
    QCOMPARE(QDir(repo + QStringLiteral("/refs")).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"main"});
}

// A link, a dangling link, a file and a folder each behave differently when checked for or
// removed, so each gets a row.
void TestHubCacheLayout::whateverSitsAtTheLinkPathIsReplaced_data()
{
    QTest::addColumn<QString>("occupant");
    QTest::newRow("link to an existing blob") << "live link";
    QTest::newRow("dangling link") << "dangling link";
    QTest::newRow("regular file") << "file";
    QTest::newRow("folder") << "folder";
}

void TestHubCacheLayout::whateverSitsAtTheLinkPathIsReplaced()
{
    QFETCH(QString, occupant);
    const QString id = QStringLiteral("acme/Corvid-8B");
    QVERIFY(prepareRepoDirectory(id, sha).ok());
    const QString repo = repoDirectory(id);
    // The file lies one folder below the snapshot, so the right target climbs three levels: sub,
    // the commit folder and snapshots.
    const QString link = repo + QStringLiteral("/snapshots/") + sha + QStringLiteral("/sub/model.gguf");
    QVERIFY(QDir().mkpath(QFileInfo(link).path()));
    // The two blobs differ in size, 1 and 2 bytes, so the size seen through the link at the end
    // tells which one it leads to.
    QVERIFY(FixtureHome::writeSparseFile(repo + QStringLiteral("/blobs/old"), 1));
    QVERIFY(FixtureHome::writeSparseFile(repo + QStringLiteral("/blobs/new"), 2));
    // The dangling link is the subtle case: an existence check follows it and says that nothing is
    // there, yet the name is taken and a new link would fail. The last case puts a file named
    // inner below the link path, which makes that path a folder with content.
    if (occupant == "live link")
        QVERIFY(QFile::link(QStringLiteral("../../../blobs/old"), link));
    else if (occupant == "dangling link")
        QVERIFY(QFile::link(QStringLiteral("../../../blobs/missing"), link));
    else if (occupant == "file")
        QVERIFY(FixtureHome::writeSparseFile(link, 5));
    else
        QVERIFY(FixtureHome::writeSparseFile(link + QStringLiteral("/inner"), 5));

    const FsResult<void> linked = linkSnapshotFile(id, sha, QStringLiteral("sub/model.gguf"), QStringLiteral("new"));
    QVERIFY2(linked.ok(), qPrintable(linked.error()));
    QCOMPARE(linkTarget(link), QStringLiteral("../../../blobs/new"));
    // size() follows the link, so 2 bytes show that it resolves to the new blob and not just that
    // its text is right.
    QCOMPARE(QFileInfo(link).size(), qint64(2));
}

void TestHubCacheLayout::fileSystemErrorsArePassedOn()
{
    const QString id = QStringLiteral("acme/Corvid-8B");
    // A file where the blobs folder belongs: the first folder fails, the later ones are not attempted.
    QVERIFY(FixtureHome::writeSparseFile(repoDirectory(id) + QStringLiteral("/blobs"), 0));
    const FsResult<QString> prepared = prepareRepoDirectory(id, sha);
    QVERIFY(!prepared.ok());
    // The message has to name the path that failed, as the caller gets nothing else to go by.
    QVERIFY(prepared.error().contains(QStringLiteral("blobs")));
    QVERIFY(!QFileInfo::exists(repoDirectory(id) + QStringLiteral("/refs")));

    // Missing download, missing blobs folder, missing refs folder.
    const QString other = QStringLiteral("acme/Other");
    QVERIFY(!placeBlob(other, downloads + QStringLiteral("/nothing"), QStringLiteral("b")).ok());
    const QString download = writeTemporary(downloads, "bytes");
    const FsResult<QString> placed = placeBlob(other, download, QStringLiteral("b"));
    QVERIFY(!placed.ok());
    QVERIFY(!placed.error().isEmpty());
    // After a failure the download stays where it was, so a caller can try again without fetching
    // the bytes anew.
    QVERIFY(QFileInfo::exists(download));
    const FsResult<void> ref = writeMainRef(other, sha);
    QVERIFY(!ref.ok());
    QVERIFY(!ref.error().isEmpty());
}

// The segments are tried wherever one name is expected, a commit id or a blob name: 7 segments
// times 5 operations give 35 rows. The second list is for paths within a snapshot, where "a/b" is
// allowed and is therefore missing.
void TestHubCacheLayout::unsafeNamesWriteNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("name");
    const QStringList segments{"", ".", "..", "a/b", "/abs", "a\\b", QString(QStringLiteral("a")) + QChar(0) + "b"};
    for (const QString& segment : segments) {
        // The names are percent-encoded in the row titles, because a title is a C string and a NUL
        // in it would cut it short.
        for (const char* operation : {"prepare sha", "ref sha", "link sha", "place blob", "link blob"})
            QTest::addRow("%s %s", operation, qPrintable(segment.toUtf8().toPercentEncoding())) << operation << segment;
    }
    // Paths are judged part by part, not by where they end up: "a/.." and "a/./b" would stay
    // inside the snapshot and are refused all the same.
    const QStringList paths{"",    "/etc/passwd", "../../escape", "a/../../b", "a//b", "a/./b",
                            "./a", "a/",          "a\\..\\b",     "..",        "a/.."};
    for (const QString& path : paths)
        QTest::addRow("link path %s", qPrintable(path.toUtf8().toPercentEncoding())) << "link path" << path;
}

void TestHubCacheLayout::unsafeNamesWriteNothing()
{
    QFETCH(QString, operation);
    QFETCH(QString, name);
    const QString id = QStringLiteral("acme/Corvid-8B");
    // For the other operations the folders must exist already, otherwise the call could fail for
    // want of a folder and the row would say nothing about the name. The prepare rows start from
    // nothing, to show that not even the repository folder is made.
    const bool preparedFirst = operation != "prepare sha";
    if (preparedFirst)
        QVERIFY(prepareRepoDirectory(id, sha).ok());
    // Written before the listing is taken, so the file belongs to the expected state and must
    // still be there after a refused placeBlob.
    const QString download = writeTemporary(downloads, "bytes");
    // The whole home is listed, not just the repository, because a path such as "../../escape"
    // would land outside the snapshot folder.
    const QStringList homeBefore = tree(home.path());

    // The operations return results of different types, so only the error text is kept for the
    // common checks below.
    QString error;
    if (operation == "prepare sha")
        error = prepareRepoDirectory(id, name).error();
    else if (operation == "ref sha")
        error = writeMainRef(id, name).error();
    else if (operation == "link sha")
        error = linkSnapshotFile(id, name, QStringLiteral("model.gguf"), QStringLiteral("blob")).error();
    else if (operation == "place blob")
        error = placeBlob(id, download, name).error();
    else if (operation == "link blob")
        error = linkSnapshotFile(id, sha, QStringLiteral("model.gguf"), name).error();
    else
        error = linkSnapshotFile(id, sha, name, QStringLiteral("blob")).error();

    QVERIFY(!error.isEmpty());
    QCOMPARE(tree(home.path()), homeBefore);
    QCOMPARE(QFileInfo::exists(repoDirectory(id)), preparedFirst);
}

void TestHubCacheLayout::unsafeRepoIDsTouchNothing_data()
{
    QTest::addColumn<QString>("repoID");
    const QChar nul(0);
    // A NUL ends the path at the system call: these would all name the user's models--acme--y.
    QTest::newRow("NUL") << QString(QStringLiteral("acme/y") + nul + QStringLiteral("evil"));
    QTest::newRow("trailing NUL") << QString(QStringLiteral("acme/y") + nul);
    QTest::newRow("control character") << QStringLiteral("acme/y\u0001");
    QTest::newRow("newline") << QStringLiteral("acme/y\n");
    QTest::newRow("DEL") << QStringLiteral("acme/y\u007f");
    QTest::newRow("C1 control") << QStringLiteral("acme/y\u0085");
    QTest::newRow("backslash") << QStringLiteral("acme\\y");
    QTest::newRow("empty") << QString();
    // This id and the next two would map to the folder of acme/y, because repoDirectory drops
    // empty parts. Accepting them would give one repository several ids.
    QTest::newRow("empty part") << QStringLiteral("acme//y");
    QTest::newRow("leading slash") << QStringLiteral("/acme/y");
    QTest::newRow("trailing slash") << QStringLiteral("acme/y/");
    QTest::newRow("dot part") << QStringLiteral("acme/./y");
    QTest::newRow("dot-dot part") << QStringLiteral("acme/../y");
    QTest::newRow("only dot-dot") << QStringLiteral("..");
}

void TestHubCacheLayout::unsafeRepoIDsTouchNothing()
{
    QFETCH(QString, repoID);
    // The user's complete repository, whose folder an unsafe id could reach.
    home.addHubRepo(QStringLiteral("acme/y"), {{QStringLiteral("f"), QStringLiteral("b"), 4}}, true, sha);
    // Gives placeBlob a real file to move, so that a refusal can only come from the id.
    const QString download = writeTemporary(downloads, "bytes");
    const QStringList before = tree(home.path());

    // The repository acme/y is complete on disk, so a true answer would mean that the unsafe id
    // had reached it.
    QVERIFY(!isRepoDownloaded(repoID));
    // Each call would leave a trace if it got through: another text in refs/main, the download
    // moved or deleted, or the file f linked to another blob.
    const QList<QString> errors{
        prepareRepoDirectory(repoID, sha).error(),
        writeMainRef(repoID, QStringLiteral("0000")).error(),
        placeBlob(repoID, download, QStringLiteral("b")).error(),
        linkSnapshotFile(repoID, sha, QStringLiteral("f"), QStringLiteral("other")).error(),
    };
    for (const QString& error : errors) {
        // The message must blame the id. Any other error would mean that the call had got as far
        // as the disk and failed there by chance.
        QVERIFY(error.contains(QStringLiteral("repository id")));
        // A NUL copied into the message could cut it short wherever it is later handled as a C
        // string.
        QVERIFY(!error.contains(QChar(0)));
    }
    QCOMPARE(tree(home.path()), before);
}

// The counterpart to the refused ids: the check must not be so strict that real repositories
// become unusable. Dots are refused only when a part is exactly "." or "..", so "Corvid..v2" and
// ".hidden" pass.
void TestHubCacheLayout::unusualButSafeRepoIDsWork_data()
{
    QTest::addColumn<QString>("repoID");
    QTest::addColumn<QString>("folder");
    QTest::newRow("dots inside a part") << "acme/Corvid..v2"
                                        << "models--acme--Corvid..v2";
    QTest::newRow("hidden-looking part") << "acme/.hidden"
                                         << "models--acme--.hidden";
    QTest::newRow("one part") << "gpt9"
                              << "models--gpt9";
    // Spaces and letters outside Latin go into the folder name unchanged, without escaping.
    QTest::newRow("space and non-Latin letters") << "ΟΔΟΣ/my model"
                                                 << "models--ΟΔΟΣ--my model";
}

void TestHubCacheLayout::unusualButSafeRepoIDsWork()
{
    QFETCH(QString, repoID);
    QFETCH(QString, folder);
    QVERIFY(prepareRepoDirectory(repoID, sha).ok());
    QVERIFY(writeMainRef(repoID, sha).ok());
    QVERIFY(isRepoDownloaded(repoID));
    // The path is put together from the expected folder name, not taken from repoDirectory, so the
    // file must really be on disk under that name.
    QCOMPARE(readAll(home.hubCache() + QLatin1Char('/') + folder + QStringLiteral("/refs/main")), sha.toUtf8());
}

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestHubCacheLayout)
#include "test_hub_cache_layout.moc"
