// Weights kept in two stores: which copies are found from the names the stores give and the digests
// read once, the cache of those digests (outside input), the file hash, and the catalogue showing the
// copies after reading in the background.

#include "support/FixtureHome.h"

#include "catalogue/Catalogue.h"
#include "catalogue/DigestCache.h"
#include "catalogue/DuplicateWeights.h"
#include "catalogue/FileSha256.h"
#include "catalogue/FolderMeasure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>

namespace {

// Points at the FixtureHome on main's stack and owns nothing. main sets it before any test runs,
// and the tests use it without a null check.
FixtureHome* fixture = nullptr;

// One byte over the limit, since the limit itself is excluded: small.gguf below has exactly
// weightsFileMinBytes and must not be listed.
constexpr qint64 big = weightsFileMinBytes + 1;

// A digest made of one repeated character, as long as a SHA-256 in hex. Equal characters stand for
// equal contents, so a row's matches can be read off its letters.
QByteArray hex(char digit)
{
    return QByteArray(64, digit);
}

QString hexText(char digit)
{
    return QString::fromLatin1(hex(digit));
}

// The digest stays empty because an LM Studio path does not carry one. Such a file can only be
// matched through its identity and a digest read earlier. For "/lm/known" the path is
// "/lm/known/w.gguf", the one knownDigest recognises below.
WeightsFile lm(const QByteArray& model, qint64 bytes)
{
    return WeightsFile{Source::lmStudio, model, model + "/w.gguf", bytes, {}};
}

// A hub blob is named by its digest, so the same value goes into the path and the digest field.
// Two repositories with one digest still give two paths.
WeightsFile hub(const QByteArray& repo, const QByteArray& sha256, qint64 bytes)
{
    return WeightsFile{Source::huggingFace, repo, repo + "/blobs/" + sha256, bytes, sha256};
}

// The path depends on the digest alone, not on the manifest. Two models built with one digest
// therefore name the same file, which the row about a shared blob relies on.
WeightsFile ollama(const QByteArray& manifest, const QByteArray& sha256, qint64 bytes)
{
    return WeightsFile{Source::ollama, manifest, "/ol/blobs/sha256-" + sha256, bytes, sha256};
}

// "model: Store at location" for every note, sorted, so a table row can state them.
QStringList notesOf(const DuplicateWeights& found)
{
    // The sort fixes the order the rows must be written in: by model path first, then "Hugging
    // Face" before "LM Studio" before "Ollama".
    QStringList notes;
    for (auto it = found.copies.cbegin(); it != found.copies.cend(); ++it) {
        for (const CopyElsewhere& copy : it.value())
            notes.append(QString::fromUtf8(it.key()) + QStringLiteral(": ") + storeName(copy.source) +
                         QStringLiteral(" at ") + copy.location);
    }
    notes.sort();
    return notes;
}

// Hashes that many zero bytes in blocks of 1 MiB, so a large size needs no large buffer. The last
// round takes only what is left: for 1 MiB + 5 the second round adds 5 bytes, then left turns
// negative and the loop ends. A size of 0 gives the digest of no data.
QByteArray zerosSha256(qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray block(1024 * 1024, '\0');
    for (qint64 left = size; left > 0; left -= block.size())
        hash.addData(QByteArrayView(block).first(qsizetype(std::min<qint64>(left, block.size()))));
    return hash.result().toHex();
}

// Creates the parent folders first, as the cache tests use paths below folders that do not exist
// yet. The file is closed, and so flushed, on return, before a caller reads it back.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The form of a cache line: the four numbers of the identity in member order, single spaces
// between them, then 64 lowercase hex digits and a newline. The cases for malformed lines are this
// line with one thing changed, so lineIdentity must keep the same numbers.
const QByteArray line = "2049 77 1000 1700000000123456789 " + hex('a') + '\n';
const FileIdentity lineIdentity{2049, 77, 1000, 1700000000123456789};

}   // namespace

// Lets QTest hold the list as a value in a data column. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<WeightsFile>)

class TestDuplicateWeights : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this before each test function and again before each data row, so no row sees
    // models left by another.
    void init() { fixture->clearStores(); }

    // The files a walk of a model folder offers: LM Studio's large files at any depth, a hub
    // repository's blobs named by a SHA-256 (not a partial download beside them), nothing small, hidden
    // or linked.
    void weightsFilesAreTheLargeOnes()
    {
        // Two of these four files qualify. small.gguf sits exactly on the limit, and hidden.bin is
        // large enough but lies in a hidden folder.
        const QString lmModel = fixture->addLMStudioModel("acme", "Wren-7B",
                                                          {{"wren.gguf", big},
                                                           {"shards/part-2.gguf", big + 2},
                                                           {"small.gguf", weightsFileMinBytes},
                                                           {".cache/hidden.bin", big}});
        // The link leads to a file that is itself listed. Following it would offer the same bytes
        // a second time under another path.
        QVERIFY(QFile::link(lmModel + "/wren.gguf", lmModel + "/linked.gguf"));
        // Weights files hold paths as the bytes the file system uses, so the expected values are
        // built from the encoded name too.
        const QByteArray lmPath = QFile::encodeName(lmModel);
        // The work is split in two: the walk collects large files whatever the store, and
        // folderWeights applies the store's own rule to that list.
        QList<WeightsFile> lmWeights =
            folderWeights(Source::lmStudio, lmPath, measureFolderContents(lmPath).largeFiles);
        // The walk promises no order, so the list is sorted by path before comparing:
        // "shards/part-2.gguf" comes before "wren.gguf".
        std::sort(lmWeights.begin(), lmWeights.end(),
                  [](const WeightsFile& a, const WeightsFile& b) { return a.path < b.path; });
        QCOMPARE(lmWeights, (QList<WeightsFile>{{Source::lmStudio, lmPath, lmPath + "/shards/part-2.gguf", big + 2, {}},
                                                {Source::lmStudio, lmPath, lmPath + "/wren.gguf", big, {}}}));

        const QString repo = fixture->addHubRepo(
            "acme/Wren-7B", {{"wren.gguf", QString::fromLatin1(hex('a')), big}, {"config.json", "c0ffee", 10}});
        // Large enough to count, but the suffix means the name is no longer a bare digest. Its
        // content is unfinished, so the digest in the name would not describe it.
        QVERIFY(FixtureHome::writeSparseFile(repo + "/blobs/" + hexText('b') + ".incomplete", big));
        const QByteArray repoPath = QFile::encodeName(repo);
        const FolderContents contents = measureFolderContents(repoPath);
        // The digest is taken from the blob's name, without reading the file. config.json is
        // missing from the result because its 10 bytes are below the limit.
        QCOMPARE(folderWeights(Source::huggingFace, repoPath, contents.largeFiles),
                 (QList<WeightsFile>{{Source::huggingFace, repoPath, repoPath + "/blobs/" + hex('a'), big, hex('a')}}));
        // The same walk dates the folder and names the folders a download changes.
        QCOMPARE(contents.dateAdded, folderDateAdded(repoPath));
        // The names are relative to the repository, and the repository folder itself is not among
        // them. They are sorted because the order of the walk is not fixed.
        QList<QByteArray> folders = contents.folders;
        std::sort(folders.begin(), folders.end());
        QCOMPARE(folders, (QList<QByteArray>{"blobs", "refs", "snapshots",
                                             "snapshots/" + FixtureHome::defaultSha().toLatin1()}));
    }

    // Each row gives the files of a walk, then the notes expected on the models, the bytes held by
    // surplus copies, the files still to be read and how many times a file's identity was asked
    // for. The paths "/lm/known" and "/lm/resized" get special answers from the lookups in the
    // test; every other LM Studio path has no known digest.
    void findsTheSameContentInTwoStores_data()
    {
        QTest::addColumn<QList<WeightsFile>>("files");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<qint64>("keptTwice");
        QTest::addColumn<QStringList>("toHash");
        QTest::addColumn<int>("filesLookedAt");

        // Both names carry the digest, so the match costs no look at the disk. The surplus is big,
        // not 2 * big, since one of the two files has to stay.
        QTest::newRow("a hub blob and an Ollama blob of one digest")
            << QList<WeightsFile>{hub("/hf/r", hex('a'), big), ollama("/ol/m/t", hex('a'), big)}
            << QStringList{QString("/hf/r: Ollama at /ol/blobs/sha256-") + hexText('a'),
                           QString("/ol/m/t: Hugging Face at /hf/r/blobs/") + hexText('a')}
            << big << QStringList() << 0;
        // The two tags name one file on disk, so they do not note each other and the surplus stays
        // at big. The hub model gets one Ollama note, not two.
        QTest::newRow("two Ollama models share the blob the hub also has: one file of each")
            << QList<WeightsFile>{hub("/hf/r", hex('a'), big), ollama("/ol/m/t1", hex('a'), big),
                                  ollama("/ol/m/t2", hex('a'), big)}
            << QStringList{QString("/hf/r: Ollama at /ol/blobs/sha256-") + hexText('a'),
                           QString("/ol/m/t1: Hugging Face at /hf/r/blobs/") + hexText('a'),
                           QString("/ol/m/t2: Hugging Face at /hf/r/blobs/") + hexText('a')}
            << big << QStringList() << 0;
        // The one look is at the LM Studio file, whose identity is needed to find its digest. The
        // hub file needs none.
        QTest::newRow("an LM Studio file whose digest is known")
            << QList<WeightsFile>{lm("/lm/known", big), hub("/hf/r", hex('a'), big)}
            << QStringList{"/hf/r: LM Studio at /lm/known/w.gguf",
                           QString("/lm/known: Hugging Face at /hf/r/blobs/") + hexText('a')}
            << big << QStringList() << 1;
        // Each of the three models notes the two others, which makes six notes. Three files with
        // one kept leave 2 * big.
        QTest::newRow("three stores: two copies too many")
            << QList<WeightsFile>{lm("/lm/known", big), hub("/hf/r", hex('a'), big), ollama("/ol/m/t", hex('a'), big)}
            << QStringList{"/hf/r: LM Studio at /lm/known/w.gguf",
                           QString("/hf/r: Ollama at /ol/blobs/sha256-") + hexText('a'),
                           QString("/lm/known: Hugging Face at /hf/r/blobs/") + hexText('a'),
                           QString("/lm/known: Ollama at /ol/blobs/sha256-") + hexText('a'),
                           QString("/ol/m/t: Hugging Face at /hf/r/blobs/") + hexText('a'),
                           "/ol/m/t: LM Studio at /lm/known/w.gguf"}
            << 2 * big << QStringList() << 1;
        // The same file is listed twice on purpose: it is looked at twice but queued for reading
        // once. No note or surplus appears until its digest is known.
        QTest::newRow("an LM Studio file of the same size, not read yet")
            << QList<WeightsFile>{lm("/lm/new", big), lm("/lm/new", big), ollama("/ol/m/t", hex('a'), big)}
            << QStringList() << qint64(0) << QStringList{"/lm/new/w.gguf"} << 2;
        // The sizes big + 1 and big already rule out equal content, so the file's identity is not
        // asked for even though its digest is known.
        QTest::newRow("an LM Studio file of another size is never looked at")
            << QList<WeightsFile>{lm("/lm/known", big + 1), ollama("/ol/m/t", hex('a'), big)} << QStringList()
            << qint64(0) << QStringList() << 0;
        // With no file of that size in another store, a digest could not lead to a note, so
        // reading these large files would be wasted work.
        QTest::newRow("two LM Studio files of one size need no reading")
            << QList<WeightsFile>{lm("/lm/new", big), lm("/lm/other", big)} << QStringList() << qint64(0)
            << QStringList() << 0;
        // Notes are only about other stores. Two paths within the hub cache give neither a note
        // nor surplus bytes, even with equal digests.
        QTest::newRow("the same blob in two hub repositories is one store")
            << QList<WeightsFile>{hub("/hf/r1", hex('a'), big), hub("/hf/r2", hex('a'), big)} << QStringList()
            << qint64(0) << QStringList() << 0;
        // The known digest is all 'a' and the blob's is all 'b'. The question is settled, so the
        // file is not queued either.
        QTest::newRow("the same size, another content")
            << QList<WeightsFile>{lm("/lm/known", big), hub("/hf/r", hex('b'), big)} << QStringList() << qint64(0)
            << QStringList() << 1;
        // The walk saw big bytes but the identity now says big + 5. The size that made the file a
        // candidate no longer holds, so it is neither noted nor queued.
        QTest::newRow("an LM Studio file that changed since the walk")
            << QList<WeightsFile>{lm("/lm/resized", big), hub("/hf/r", hex('a'), big)} << QStringList() << qint64(0)
            << QStringList() << 1;
    }
    void findsTheSameContentInTwoStores()
    {
        QFETCH(QList<WeightsFile>, files);
        QFETCH(QStringList, notes);
        QFETCH(qint64, keptTwice);
        QFETCH(QStringList, toHash);
        QFETCH(int, filesLookedAt);

        // Counts the calls to identityOf, each of which would be a look at the disk in real use.
        // The last comparison keeps needless looks from creeping in.
        int looked = 0;
        const auto identityOf = [&looked](const QByteArray& path) -> std::optional<FileIdentity> {
            ++looked;
            // The inode is made from the path, so knownDigest can recognise a file by its identity
            // alone, as the real cache must. Nothing on disk is touched.
            const quint64 inode = quint64(qHash(path));
            return FileIdentity{1, inode, path.startsWith("/lm/resized") ? big + 5 : big, 7};
        };
        const auto knownDigest = [](const FileIdentity& identity) -> std::optional<QByteArray> {
            if (identity.inode == quint64(qHash(QByteArray("/lm/known/w.gguf"))))
                return hex('a');
            return std::nullopt;
        };
        // Both lookups are passed in, so the matching runs here without a store, a cache file or a
        // background thread.
        const DuplicateWeights found = findDuplicateWeights(files, identityOf, knownDigest);
        QCOMPARE(notesOf(found), notes);
        QCOMPARE(found.keptTwiceBytes, keptTwice);
        QStringList pending;
        for (const PendingDigest& file : found.toHash)
            pending.append(QString::fromUtf8(file.path));
        QCOMPARE(pending, toHash);
        QCOMPARE(looked, filesLookedAt);
    }

    // The cache file is outside input: whatever it holds, the lines of the right form count and the rest
    // is passed over.
    void cacheReadsOnlyWellFormedLines_data()
    {
        // The found column says whether lineIdentity must be answered from a cache file with these
        // contents.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("found");
        QTest::newRow("one line") << line << true;
        // The length is given because the bytes include a NUL, where a plain C string would end.
        // The garbage ends in a newline, so the good line starts on a line of its own.
        QTest::newRow("among garbage") << QByteArray("garbage\n\n\x01\xff\0 x\n", 15) + line + "1 2 3\n" << true;
        QTest::newRow("no final newline") << line.chopped(1) << true;
        // Cutting two characters removes the newline and one digit. With the newline put back, the
        // digest has 63 digits instead of 64.
        QTest::newRow("short digest") << line.left(line.size() - 2) + "\n" << false;
        QTest::newRow("uppercase digest") << "2049 77 1000 1700000000123456789 " + hex('A') + '\n' << false;
        QTest::newRow("negative inode") << "2049 -77 1000 1700000000123456789 " + hex('a') + '\n' << false;
        QTest::newRow("sign before the size") << "2049 77 +1000 1700000000123456789 " + hex('a') + '\n' << false;
        QTest::newRow("extra field") << "2049 77 1000 1700000000123456789 " + hex('a') + " x\n" << false;
        // The size does not fit in 64 bits. The line must be dropped, not kept with a clipped or
        // wrapped number.
        QTest::newRow("number out of range") << "2049 77 99999999999999999999999 1700000000123456789 " + hex('a') + '\n'
                                             << false;
        // The good line comes first, yet it is not found: a file over the size limit is ignored as
        // a whole, so a huge file cannot fill memory.
        QTest::newRow("larger than the cache ever writes")
            << line + QByteArray(DigestCache::maxFileBytes, '#') << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void cacheReadsOnlyWellFormedLines()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, found);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("larkspan/digests"));
        QVERIFY(writeFile(path, contents));
        DigestCache cache(path);
        QCOMPARE(cache.find(lineIdentity).has_value(), found);
        if (found)
            QCOMPARE(*cache.find(lineIdentity), hex('a'));
        // The first three numbers match and only the modification time differs. A digest belongs
        // to one version of a file, so this must not be answered.
        QVERIFY(!cache.find(FileIdentity{2049, 77, 1000, 1}));   // another version of the file

        // Writing keeps the good lines and drops the rest.
        cache.insert(FileIdentity{1, 2, 3, 4}, hex('b'));
        // The file is read while the cache object still exists, so insert itself has to write it
        // and may not leave that to the destructor.
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Kept lines come before the new one. In the row without a final newline the kept line
        // gets one back, otherwise the two would run together.
        const QByteArray expected = (found ? line : QByteArray()) + "1 2 3 4 " + hex('b') + '\n';
        QCOMPARE(written.readAll(), expected);
    }

    void cacheKeepsDigestsAcrossRunsAndWritesWhole()
    {
        QTemporaryDir folder;
        // Neither "deeper" nor "larkspan" exists yet, so the first insert has to create both
        // folders.
        const QString path = folder.filePath(QStringLiteral("deeper/larkspan/digests"));
        {
            DigestCache cache(path);
            QVERIFY(!cache.find(lineIdentity));
            cache.insert(lineIdentity, hex('a'));
            // A modification time before 1970 is negative and must survive writing and reading.
            // The next insert has the same identity but no valid digest, and must not replace this
            // one.
            cache.insert(FileIdentity{1, 2, 3, -4}, hex('c'));
            cache.insert(FileIdentity{1, 2, 3, -4}, "not a digest");
        }
        // The first cache object is gone by now, so whatever this one finds came from the file.
        DigestCache later(path);
        QCOMPARE(later.find(lineIdentity), std::optional<QByteArray>(hex('a')));
        QCOMPARE(later.find(FileIdentity{1, 2, 3, -4}), std::optional<QByteArray>(hex('c')));
        // Written through a temporary file renamed into place: nothing else is left beside it.
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"digests"});

        // A cache that cannot be written (a folder stands where the file goes) works in memory.
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("blocked/digests"))));
        // The write cannot succeed here, and the caller is not told. The digest is still answered
        // for as long as this object lives.
        DigestCache blocked(folder.filePath(QStringLiteral("blocked/digests")));
        blocked.insert(lineIdentity, hex('d'));
        QCOMPARE(blocked.find(lineIdentity), std::optional<QByteArray>(hex('d')));
    }

    // An empty value stands for an unset variable. The expected defaults use the home folder,
    // which is the fixture's because main sets it up first.
    void cacheFollowsXdgCacheHome_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset") << QByteArray() << QDir::homePath() + "/.cache/larkspan/digests";
        QTest::newRow("absolute") << QByteArray("/var/tmp/c") << QStringLiteral("/var/tmp/c/larkspan/digests");
        QTest::newRow("relative is ignored") << QByteArray("rel/c") << QDir::homePath() + "/.cache/larkspan/digests";
    }
    void cacheFollowsXdgCacheHome()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        if (value.isEmpty())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", value);
        QCOMPARE(DigestCache::defaultPath(), expected);
        // Leaves the variable unset, so that later tests asking for defaultPath() get the path
        // below the fixture's home.
        qunsetenv("XDG_CACHE_HOME");
    }

    void fileDigestIsTheContentsAndOnlyOfTheVersionAsked()
    {
        QTemporaryDir folder;
        const QString small = folder.filePath(QStringLiteral("abc"));
        QVERIFY(writeFile(small, "abc"));
        const QByteArray smallPath = QFile::encodeName(small);
        // The SHA-256 of the three bytes "abc" is a well-known test value, so this check does not
        // depend on Qt's own hash being right.
        QCOMPARE(fileSha256(smallPath, *fileIdentity(smallPath)),
                 std::optional<QByteArray>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

        // Several blocks.
        QByteArray pattern;
        // The 17 bytes over 3 MiB leave a short last block for a block size such as 64 KiB or 1
        // MiB. The changing bytes would expose data lost or repeated within a block, which zeros
        // would not.
        for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
            pattern.append(char(i * 7));
        const QString large = folder.filePath(QStringLiteral("large"));
        QVERIFY(writeFile(large, pattern));
        const QByteArray largePath = QFile::encodeName(large);
        const FileIdentity identity = *fileIdentity(largePath);
        QCOMPARE(fileSha256(largePath, identity),
                 std::optional<QByteArray>(QCryptographicHash::hash(pattern, QCryptographicHash::Sha256).toHex()));

        // Asked to stop, or the file is no longer the version looked at: no digest.
        QVERIFY(!fileSha256(largePath, identity, [] { return true; }));
        FileIdentity older = identity;
        // One nanosecond is enough to make it another version: the times are compared exactly.
        older.mtimeNs -= 1;
        QVERIFY(!fileSha256(largePath, older));
        // The added byte changes the size, so the identity taken earlier fails even where the file
        // system's clock is too coarse to show a new time.
        QVERIFY(writeFile(large, pattern + "x"));
        QVERIFY(!fileSha256(largePath, identity));

        // A link or a pipe where the file was.
        const QString link = folder.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(small, link));
        // The link leads to the very file whose identity is passed, and still gives no digest. The
        // path itself has to be the file, so links are not followed.
        QVERIFY(!fileSha256(QFile::encodeName(link), *fileIdentity(smallPath)));
        const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("fifo")));
        // Opening a pipe for reading normally waits for a writer, and none ever comes here. If the
        // pipe were opened that way, the test would hang instead of failing.
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        QVERIFY(!fileIdentity(fifo));
        QVERIFY(!fileSha256(fifo, FileIdentity{}));
    }

    // The end-to-end path: an LM Studio file with the content of an Ollama blob and of a hub blob. The
    // first snapshot cannot know; the file is read in the background, and the next snapshot shows the
    // copies on every row; a later run reads nothing and knows at once.
    void catalogueShowsCopiesOnceTheFileIsRead()
    {
        const qint64 size = big + 4096;
        const QByteArray sha = zerosSha256(size);   // fixture files are sparse: zeros
        fixture->addLMStudioModel("acme", "Wren-7B-GGUF", {{"wren.Q4_K_M.gguf", size}, {"README.md", 10}});
        fixture->addOllamaModel("registry.ollama.ai", "library", "wren", "7b",
                                {{FixtureHome::ollamaWeights(), QString::fromLatin1(sha), size}});
        fixture->addOllamaModel("registry.ollama.ai", "library", "wren", "latest",
                                {{FixtureHome::ollamaWeights(), QString::fromLatin1(sha), size}});
        fixture->addHubRepo("acme/Wren-7B-GGUF", {{"wren.Q4_K_M.gguf", QString::fromLatin1(sha), size}});
        fixture->addHubRepo("acme/Other", {{"other.gguf", QString(64, QLatin1Char('e')), size + 1}});
        const QString cachePath = DigestCache::defaultPath();
        QFile::remove(cachePath);

        const auto everyRowNoted = [](const CatalogueSnapshot& snapshot) {
            return snapshot.lmEntries.size() == 1 && snapshot.lmEntries.at(0).copiesElsewhere.size() == 2 &&
                   snapshot.hfEntries.size() == 2 && snapshot.ollamaEntries.size() == 2 &&
                   snapshot.ollamaEntries.at(0).copiesElsewhere.size() == 2 &&
                   snapshot.ollamaEntries.at(1).copiesElsewhere.size() == 2;
        };
        {
            Catalogue catalogue;
            QSignalSpy changes(&catalogue, &Catalogue::snapshotChanged);
            catalogue.refresh();
            QTRY_VERIFY(catalogue.hasSnapshot());
            QTRY_VERIFY_WITH_TIMEOUT(everyRowNoted(catalogue.snapshot()), 30000);
            const CatalogueSnapshot& snapshot = catalogue.snapshot();
            const QString lmFile = fixture->lmStudioModels() + "/acme/Wren-7B-GGUF/wren.Q4_K_M.gguf";
            // The hub copy is named by the snapshot file people know, not by its blob.
            const QString hubFile = fixture->hubCache() + "/models--acme--Wren-7B-GGUF/snapshots/" +
                                    FixtureHome::defaultSha() + "/wren.Q4_K_M.gguf";
            const QString ollamaBlob = fixture->ollamaModels() + "/blobs/sha256-" + sha;
            QCOMPARE(snapshot.lmEntries.at(0).copiesElsewhere,
                     (QList<CopyElsewhere>{{Source::huggingFace, hubFile}, {Source::ollama, ollamaBlob}}));
            for (const ModelEntry& repo : snapshot.hfEntries) {
                const QList<CopyElsewhere> expected =
                    repo.model.repo() == QStringLiteral("Other")
                        ? QList<CopyElsewhere>()
                        : QList<CopyElsewhere>{{Source::lmStudio, lmFile}, {Source::ollama, ollamaBlob}};
                QCOMPARE(repo.copiesElsewhere, expected);
            }
            QCOMPARE(snapshot.ollamaEntries.at(1).copiesElsewhere,
                     (QList<CopyElsewhere>{{Source::lmStudio, lmFile}, {Source::huggingFace, hubFile}}));
            // Three files of one content: two of them are copies.
            QCOMPARE(snapshot.keptTwiceBytes, 2 * size);
            QVERIFY(changes.count() >= 2);
        }
        QFile cache(cachePath);
        QVERIFY(cache.open(QIODevice::ReadOnly));
        QCOMPARE(cache.readAll().count('\n'), 1);

        Catalogue later;
        QSignalSpy changes(&later, &Catalogue::snapshotChanged);
        later.refresh();
        QTRY_COMPARE(changes.count(), 1);
        QVERIFY(everyRowNoted(later.snapshot()));
    }
};

int main(int argc, char** argv)
{
    // The store roots follow HOME, which must point at the fixture before anything reads them.
    FixtureHome home;
    fixture = &home;
    // A core application is enough: the tests need an event loop for the catalogue's background
    // results, but no windows. It is declared after the fixture and so destroyed before it.
    QCoreApplication app(argc, argv);
    TestDuplicateWeights test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_duplicate_weights.moc"
