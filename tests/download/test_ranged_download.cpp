#include "download/Download.h"
#include "download/DownloadJournal.h"

#include "catalogue/HubCacheLayout.h"
#include "support/DownloadRecorder.h"
#include "support/DownloadTestHome.h"
#include "support/HubRepoFixture.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString sha = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f901234567");
// Ranges in these tests are at least this long, so a file of a few hundred kilobytes splits.
constexpr qint64 shortestRange = 64 * 1024;

QString resolvePath(const QString& repoID, const QString& file)
{
    return QStringLiteral("/") + repoID + QStringLiteral("/resolve/") + sha + QLatin1Char('/') + file;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QString snapshotFile(const QString& repoID, const QString& file)
{
    return repoDirectory(repoID) + QStringLiteral("/snapshots/") + sha + QLatin1Char('/') + file;
}

QString stateFilePath(const QString& repoID)
{
    return downloadStateFilePath(repoID);
}

// Partial files in the repository's blobs folder, and its state file: what an ended download must not
// leave behind.
QStringList leftovers(const QString& repoID)
{
    QStringList found = QDir(repoDirectory(repoID) + QStringLiteral("/blobs"))
                            .entryList({QStringLiteral("*.incomplete")}, QDir::Files | QDir::Hidden | QDir::System);
    if (QFileInfo::exists(stateFilePath(repoID)))
        found.append(stateFilePath(repoID));
    return found;
}

// The bytes each partial file of repoID holds on disk (its allocated blocks: a file fetched in ranges
// has holes where no range has written yet).
QList<qint64> partialFileBytes(const QString& repoID)
{
    QList<qint64> bytes;
    const QDir blobs(repoDirectory(repoID) + QStringLiteral("/blobs"));
    for (const QString& name : blobs.entryList({QStringLiteral("*.incomplete")}, QDir::Files | QDir::Hidden)) {
        struct stat info {};
        if (::stat(QFile::encodeName(blobs.filePath(name)).constData(), &info) == 0)
            bytes.append(qint64(info.st_blocks) * 512);
    }
    return bytes;
}

// A byte range a request asked for: "bytes=a-b" as [a, b + 1).
struct AskedRange {
    qint64 start = 0;
    qint64 end = 0;   // exclusive; -1 for an open "bytes=a-"
    QByteArray ifRange;

    friend bool operator==(const AskedRange&, const AskedRange&) = default;
};

// The distinct Range headers of the requests for path, in order of first arrival; a request without
// one is absent. A GET goes once more on a new connection when a kept-open one turns out closed before
// the answer, so the same range twice is one request of the engine.
QList<AskedRange> askedRanges(const TestHttpServer& server, const QString& path)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    QList<AskedRange> asked;
    for (const TestRequest& request : server.requests()) {
        if (request.path != path)
            continue;
        const auto match = pattern.match(QString::fromLatin1(request.header("range")));
        if (!match.hasMatch())
            continue;
        const AskedRange range{match.captured(1).toLongLong(),
                               match.captured(2).isEmpty() ? -1 : match.captured(2).toLongLong() + 1,
                               request.header("if-range")};
        if (!asked.contains(range))
            asked.append(range);
    }
    return asked;
}

int requestCount(const TestHttpServer& server, const QString& path)
{
    int count = 0;
    for (const TestRequest& request : server.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

int requestsWithoutRange(const TestHttpServer& server, const QString& path)
{
    int count = 0;
    for (const TestRequest& request : server.requests())
        count += request.path == path && request.header("range").isEmpty() ? 1 : 0;
    return count;
}

// How the file server answers in a test: slowly, so that transfers can be caught in flight, and
// optionally refusing ranges or cutting one range's answers.
struct Pace {
    qint64 chunkSize = 0;   // 0: at once
    int intervalMs = 0;
};

TestResponse paced(TestResponse response, Pace pace)
{
    response.chunkSize = pace.chunkSize;
    response.chunkIntervalMs = pace.intervalMs;
    return response;
}

// Serves file of repoID the way the hub serves a large file: the resolve address redirects to
// /cdn/<sha256> naming the blob and its size, and the CDN answers ranges with the SHA-256 as its
// entity tag. Returns the CDN path.
QString serveLargeFile(TestHttpServer& server, const QString& repoID, const QString& file, const QByteArray& content,
                       Pace pace = {})
{
    const QByteArray hash = sha256Hex(content);
    const QString cdn = QStringLiteral("/cdn/") + QString::fromLatin1(hash);
    server.route(resolvePath(repoID, file), [cdn, hash, size = content.size()](const TestRequest&) {
        return TestResponse::redirect(cdn.toLatin1())
            .withHeader("X-Linked-Etag", '"' + hash + '"')
            .withHeader("X-Linked-Size", QByteArray::number(size));
    });
    server.route(cdn, [content, hash, pace](const TestRequest& request) {
        return paced(TestResponse::file(content, request, '"' + hash + '"'), pace);
    });
    return cdn;
}

// A download of repoID's model.bin (content) that was split and stopped: its partial file holds onDisk,
// and its state file names ranges. False when either cannot be written.
bool saveSplitModel(const QString& repoID, const QByteArray& content, const QByteArray& onDisk,
                    const QList<ByteRange>& ranges)
{
    const QByteArray hash = sha256Hex(content);
    QFile partial(repoDirectory(repoID) + QStringLiteral("/blobs/") + QString::fromLatin1(hash) +
                  QStringLiteral(".larkspan.incomplete"));
    if (!partial.open(QIODevice::WriteOnly) || partial.write(onDisk) != onDisk.size())
        return false;
    partial.close();
    const SavedDownload saved{repoID,
                              sha,
                              {DownloadFile{QStringLiteral("model.bin"), 0, std::nullopt}},
                              content.size(),
                              {SavedPartial{0, QString::fromLatin1(hash), '"' + hash + '"', content.size(), ranges}}};
    return saveDownloadState(saved);
}

void serveDetail(TestHttpServer& server, const QString& repoID, const QStringList& files)
{
    QJsonArray siblings;
    for (const QString& file : files)
        siblings.append(QJsonObject{{QStringLiteral("rfilename"), file}});
    server.routeJson(QStringLiteral("/api/models/") + repoID,
                     QJsonDocument(QJsonObject{{QStringLiteral("sha"), sha}, {QStringLiteral("siblings"), siblings}})
                         .toJson(QJsonDocument::Compact));
    // The file list is the tree's; abridged, without sizes (the transfers learn them from the answers).
    QList<HubTreeEntry> entries;
    for (const QString& file : files)
        entries.append({file, gitBlobId(file.toUtf8()), std::nullopt, std::nullopt});
    serveHubTree(server, repoID, sha, entries);
}

// The ranges must tile [0, size) exactly, each asked once with the file's entity tag.
void verifyTiling(QList<AskedRange> ranges, qint64 size, const QByteArray& etag)
{
    std::sort(ranges.begin(), ranges.end(), [](const AskedRange& a, const AskedRange& b) { return a.start < b.start; });
    qint64 covered = 0;
    for (const AskedRange& range : std::as_const(ranges)) {
        QCOMPARE(range.start, covered);
        QVERIFY(range.end > range.start);
        QCOMPARE(range.ifRange, etag);
        covered = range.end;
    }
    QCOMPARE(covered, size);
}

// The state file of repoID as JSON.
QJsonObject stateFile(const QString& repoID)
{
    return QJsonDocument::fromJson(readFile(stateFilePath(repoID))).object();
}

// True when the file system of folder reports holes in sparse files, as the engine's recovery of
// unrecorded range progress needs.
bool reportsHoles(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/sparse-probe"));
    const int fd = ::open(path.constData(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::pwrite(fd, "x", 1, 1024 * 1024) == 1;
    const bool hole = written && ::lseek(fd, 0, SEEK_HOLE) == 0;
    ::close(fd);
    ::unlink(path.constData());
    return hole;
}

}   // namespace

class TestRangedDownload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(useDownloadTestHome(home.path(), server));
    }

    void init()
    {
        server.clearLog();
        // Split as soon as the body begins: the local server is fast, and a stream judged by its
        // speed would never be split.
        startManager(0, 0);
    }

    void cleanup()
    {
        manager.reset();
        recorder.reset();
        QTest::qWait(0);
    }

    // A file whose server offers ranges arrives in as many ranges as its size allows, each asked once
    // with the file's entity tag, at most eight at once; together they tile the file, and the blob is
    // placed only once its name checks out.
    void largeFileArrivesInRanges_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("naming");   // how the blob is named: sha256, git, etag
        QTest::addColumn<bool>("otherBytes");   // the server sends other bytes than the name promises
        QTest::addColumn<int>("ranges");   // 0: one stream, no ranges
        QTest::newRow("SHA-256 name, sixteen ranges") << qint64(1024 * 1024 + 13) << "sha256" << false << 16;
        QTest::newRow("git blob id, four ranges") << qint64(300 * 1024) << "git" << false << 4;
        QTest::newRow("plain entity tag, three ranges") << qint64(200 * 1024) << "etag" << false << 3;
        QTest::newRow("too short for two ranges") << qint64(100 * 1024) << "sha256" << false << 0;
        QTest::newRow("SHA-256 of other bytes") << qint64(512 * 1024) << "sha256" << true << 8;
        QTest::newRow("git id of other bytes") << qint64(256 * 1024) << "git" << true << 4;
    }
    void largeFileArrivesInRanges()
    {
        QFETCH(qint64, size);
        QFETCH(QString, naming);
        QFETCH(bool, otherBytes);
        QFETCH(int, ranges);
        const QString repo = QStringLiteral("ranges/") + QString::fromLatin1(QTest::currentDataTag())
                                                             .replace(QLatin1Char(' '), QLatin1Char('-'))
                                                             .remove(QLatin1Char(','));
        const QByteArray content = patternedBytes(size, 11);
        const QByteArray served = otherBytes ? patternedBytes(size, 12) : content;
        serveDetail(server, repo, {QStringLiteral("model.bin")});
        QString filePath = resolvePath(repo, QStringLiteral("model.bin"));
        QByteArray etag;
        QString blob;
        if (naming == QLatin1String("sha256")) {
            blob = QString::fromLatin1(sha256Hex(content));
            etag = '"' + blob.toLatin1() + '"';
            filePath = serveLargeFile(server, repo, QStringLiteral("model.bin"), content);
            server.route(filePath, [served, etag](const TestRequest& request) {
                return TestResponse::file(served, request, etag);
            });
        } else {
            blob = naming == QLatin1String("git") ? QString::fromLatin1(gitBlobId(content)) : QStringLiteral("v7-abc");
            etag = '"' + blob.toLatin1() + '"';
            server.route(filePath, [served, etag](const TestRequest& request) {
                return TestResponse::file(served, request, etag);
            });
        }

        manager->startDownload(repo, size);
        QTRY_VERIFY(recorder->ended(repo));
        QCOMPARE(manager->connectionsInUse(), 0);
        const QList<AskedRange> asked = askedRanges(server, filePath);
        QCOMPARE(asked.size(), ranges);
        if (ranges > 0)
            verifyTiling(asked, size, etag);
        // The first answer's connection is dropped before its body; every later request asks for a range.
        QCOMPARE(requestsWithoutRange(server, filePath), 1);
        if (otherBytes) {
            QCOMPARE(recorder->last(repo)->message(), QStringLiteral("Downloaded file is corrupt."));
            QVERIFY(!QFileInfo::exists(repoDirectory(repo) + QStringLiteral("/blobs/") + blob));
        } else {
            QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
            QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("model.bin"))), content);
            QCOMPARE(QFileInfo(snapshotFile(repo, QStringLiteral("model.bin"))).symLinkTarget(),
                     repoDirectory(repo) + QStringLiteral("/blobs/") + blob);
        }
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A range whose connection breaks is asked again from its own progress, through the file's own
    // address (a signed address may have expired); the other ranges are not asked again. A range that
    // breaks twice fails the file with the message of the break, leaving nothing behind.
    // A broken range is asked for again from its progress: at once by the range itself, then after a
    // wait by the download, which keeps every byte through a lost connection.
    void brokenRangeIsRetriedFromItsProgress_data()
    {
        QTest::addColumn<int>("cuts");
        QTest::newRow("cut once") << 1;
        QTest::newRow("cut twice") << 2;
        QTest::newRow("cut three times") << 3;
    }
    void brokenRangeIsRetriedFromItsProgress()
    {
        QFETCH(int, cuts);
        DownloadTuning tuning;
        tuning.minimumRangeBytes = shortestRange;
        tuning.splitProbeMs = 0;
        tuning.fastStreamBytesPerSecond = 0;
        tuning.retryFirstDelayMs = 50;
        manager = std::make_unique<DownloadManager>(tuning);
        recorder = std::make_unique<DownloadRecorder>(*manager);
        const QString repo = QStringLiteral("cut/repo-%1").arg(cuts);
        const qint64 size = 8 * shortestRange;
        const QByteArray content = patternedBytes(size, 21);
        const QByteArray hash = sha256Hex(content);
        serveDetail(server, repo, {QStringLiteral("model.bin")});
        const QString cdn = serveLargeFile(server, repo, QStringLiteral("model.bin"), content);
        // The third range, [2, 3) × shortestRange, breaks after 10 000 bytes, cuts times.
        const qint64 cutStart = 2 * shortestRange;
        const qint64 cutEnd = 3 * shortestRange;
        auto broken = std::make_shared<std::atomic<int>>(0);
        server.route(cdn, [content, hash, cutEnd, cuts, broken](const TestRequest& request) {
            TestResponse response = TestResponse::file(content, request, '"' + hash + '"');
            if (request.header("range").endsWith(QByteArray("-" + QByteArray::number(cutEnd - 1))) &&
                broken->fetch_add(1) < cuts) {
                response.cutAfter = 10'000;
                // Paced, so the answer is read before the cut: a close before that makes Qt send the
                // same request again by itself.
                response.chunkSize = 4096;
                response.chunkIntervalMs = 2;
            }
            return response;
        });

        manager->startDownload(repo, size);
        QTRY_VERIFY(recorder->ended(repo));
        QList<AskedRange> asked = askedRanges(server, cdn);
        QList<AskedRange> again;
        for (const AskedRange& range : std::as_const(asked)) {
            if (range.end == cutEnd)
                again.append(range);
        }
        QCOMPARE(again.size(), cuts + 1);
        for (int cut = 0; cut <= cuts; ++cut)
            QCOMPARE(again[cut].start, cutStart + cut * 10'000);
        // Once to split, once for the retry (more when a loaded machine drops another connection,
        // which the engine retries the same way).
        QVERIFY(requestCount(server, resolvePath(repo, QStringLiteral("model.bin"))) >= 2);
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        for (int cut = 1; cut <= cuts; ++cut)
            asked.removeOne(again[cut]);
        verifyTiling(asked, size, '"' + hash + '"');
        QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("model.bin"))), content);
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A server that offers no ranges, or ignores the ranges asked for, or vouches for the file with a
    // weak entity tag only, sends the file on one connection as before.
    void withoutRangesOneStream_data()
    {
        QTest::addColumn<QString>("behaviour");   // "no ranges", "ranges ignored", "weak tag", "wrong range"
        QTest::addColumn<int>("requests");   // to the file's address, in all
        QTest::newRow("no ranges offered") << "no ranges" << 1;
        QTest::newRow("ranges ignored") << "ranges ignored" << -1;
        QTest::newRow("weak entity tag") << "weak tag" << 1;
        QTest::newRow("ranges answered with other bytes") << "wrong range" << -1;
    }
    void withoutRangesOneStream()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, requests);
        const QString repo = QStringLiteral("single/") + QString(behaviour).replace(QLatin1Char(' '), QLatin1Char('-'));
        const qint64 size = 6 * shortestRange;
        const QByteArray content = patternedBytes(size, 31);
        const QString blob = QString::fromLatin1(gitBlobId(content));
        serveDetail(server, repo, {QStringLiteral("model.bin")});
        const QString path = resolvePath(repo, QStringLiteral("model.bin"));
        server.route(path, [content, blob, behaviour](const TestRequest& request) {
            if (behaviour == QLatin1String("weak tag")) {
                return TestResponse::file(content, request, "W/\"" + blob.toLatin1() + '"');
            }
            static const QRegularExpression asked(QStringLiteral("^bytes=(\\d+)-(\\d+)$"));
            const QRegularExpressionMatch range = asked.match(QString::fromLatin1(request.header("range")));
            if (behaviour == QLatin1String("wrong range") && range.hasMatch()) {
                // A range of the asked length, but from the file's first byte, and its Content-Range says so.
                TestRequest shifted = request;
                shifted.headers.insert("range", "bytes=0-" + QByteArray::number(range.captured(2).toLongLong() -
                                                                                range.captured(1).toLongLong()));
                return TestResponse::file(content, shifted, '"' + blob.toLatin1() + '"');
            }
            // The whole file, whatever was asked.
            TestResponse response = TestResponse::file(content, TestRequest(), '"' + blob.toLatin1() + '"');
            if (behaviour == QLatin1String("no ranges"))
                response.headers.removeIf([](const auto& header) { return header.first == "Accept-Ranges"; });
            return response;
        });

        manager->startDownload(repo, size);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("model.bin"))), content);
        QCOMPARE(leftovers(repo), QStringList());
        const int withoutRange = requestsWithoutRange(server, path);
        if (requests > 0) {
            QCOMPARE(requestCount(server, path), requests);
            QCOMPARE(withoutRange, requests);
        } else {
            // The split was tried, the ranges were answered with the whole file, and the file came
            // again on one connection.
            QVERIFY(askedRanges(server, path).size() >= 1);
            QCOMPARE(withoutRange, 2);
        }
    }

    // Judged by its first moments: a slow stream continues in ranges, keeping the bytes it brought
    // (and their digest) as the first range; a fast one is left alone.
    void streamJudgedBeforeSplitting_data()
    {
        // A stream faster than this is left alone: every stream is slower than the largest count and
        // faster than one byte per second.
        QTest::addColumn<qint64>("fastBytesPerSecond");
        QTest::addColumn<bool>("split");
        QTest::newRow("slow stream") << std::numeric_limits<qint64>::max() << true;
        QTest::newRow("fast enough") << qint64(1) << false;
    }
    void streamJudgedBeforeSplitting()
    {
        QFETCH(qint64, fastBytesPerSecond);
        QFETCH(bool, split);
        const QString repo = split ? QStringLiteral("probe/slow") : QStringLiteral("probe/fast");
        const QByteArray content = patternedBytes(8 * shortestRange, 71);
        serveDetail(server, repo, {QStringLiteral("model.bin")});
        const QString cdn = serveLargeFile(server, repo, QStringLiteral("model.bin"), content, Pace{8 * 1024, 10});
        startManager(100, fastBytesPerSecond);

        manager->startDownload(repo, content.size());
        QTRY_VERIFY_WITH_TIMEOUT(recorder->ended(repo), 20'000);
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("model.bin"))), content);
        QCOMPARE(leftovers(repo), QStringList());
        QList<AskedRange> asked = askedRanges(server, cdn);
        if (!split) {
            QCOMPARE(asked.size(), 0);
            return;
        }
        // The first stream's bytes were kept: the ranges tile the rest of the file.
        QVERIFY(!asked.isEmpty());
        std::sort(asked.begin(), asked.end(),
                  [](const AskedRange& a, const AskedRange& b) { return a.start < b.start; });
        const qint64 kept = asked.first().start;
        QVERIFY2(kept > 0 && kept < content.size() / 2, qPrintable(QString::number(kept)));
        qint64 covered = kept;
        for (const AskedRange& range : std::as_const(asked)) {
            QCOMPARE(range.start, covered);
            covered = range.end;
        }
        QCOMPARE(covered, qint64(content.size()));
    }

    // A server that limits each connection: the two connections of the trial bring about twice what
    // the stream did, so the file opens its whole share of connections.
    void connectionsThatGainOpenTheWholeShare()
    {
        const QString repo = QStringLiteral("trial/gains");
        const QByteArray content = patternedBytes(32 * shortestRange, 72);
        serveDetail(server, repo, {QStringLiteral("model.bin")});
        serveLargeFile(server, repo, QStringLiteral("model.bin"), content, Pace{8 * 1024, 10});
        startManager(100, std::numeric_limits<qint64>::max());
        int most = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] { most = std::max(most, server.openConnections()); });
        sampler.start(5);

        manager->startDownload(repo, content.size());
        QTRY_VERIFY_WITH_TIMEOUT(recorder->ended(repo), 20'000);
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("model.bin"))), content);
        QVERIFY2(most > 2, qPrintable(QString::number(most)));
    }

    // Pausing stops every file and range in flight and records each one's progress; nothing is asked
    // while paused. Resuming asks each range for the rest of its bytes only, and every file arrives
    // whole.
    void pauseAndResumeWithFilesAndRangesInFlight()
    {
        const QString repo = QStringLiteral("pause/several");
        const Pace slow{4 * 1024, 15};
        const QByteArray big = patternedBytes(8 * shortestRange, 41);
        const QByteArray middle = patternedBytes(3 * shortestRange, 42);
        const QByteArray notes = patternedBytes(100 * 1024, 43);
        serveDetail(server, repo,
                    {QStringLiteral("big.bin"), QStringLiteral("middle.bin"), QStringLiteral("notes.txt")});
        const QString bigCdn = serveLargeFile(server, repo, QStringLiteral("big.bin"), big, slow);
        const QString middleCdn = serveLargeFile(server, repo, QStringLiteral("middle.bin"), middle, slow);
        const QByteArray notesTag = '"' + gitBlobId(notes) + '"';
        server.route(resolvePath(repo, QStringLiteral("notes.txt")),
                     [notes, notesTag, slow](const TestRequest& request) {
                         return paced(TestResponse::file(notes, request, notesTag), slow);
                     });

        manager->startDownload(repo, big.size() + middle.size() + notes.size());
        // Wait until every file has bytes on disk and the large file runs in ranges.
        const auto everyFileHasBytes = [&] {
            const QList<qint64> bytes = partialFileBytes(repo);
            return bytes.size() == 3 &&
                   std::all_of(bytes.cbegin(), bytes.cend(), [](qint64 onDisk) { return onDisk > 8 * 1024; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(manager->state(repo) && everyFileHasBytes(), 10'000);
        QVERIFY(askedRanges(server, bigCdn).size() >= 2);
        manager->pauseDownload(repo);
        QVERIFY(recorder->last(repo)->isPaused());
        QCOMPARE(manager->connectionsInUse(), 0);
        const qint64 pausedBytes = recorder->last(repo)->bytesDownloaded();
        QVERIFY(pausedBytes > 0);

        // The state file names the three partial files; the large file's ranges carry their progress.
        const QJsonArray partials = stateFile(repo).value(QStringLiteral("partials")).toArray();
        QCOMPARE(partials.size(), 3);
        QList<ByteRange> saved;
        for (const QJsonValue& partial : partials) {
            if (partial[QStringLiteral("file")].toInt() != 0)
                continue;
            for (const QJsonValue& range : partial[QStringLiteral("ranges")].toArray())
                saved.append(ByteRange{range[0].toInteger(), range[1].toInteger(), range[2].toInteger()});
        }
        QVERIFY(saved.size() >= 2);
        QVERIFY(
            std::any_of(saved.cbegin(), saved.cend(), [](const ByteRange& range) { return range.next > range.start; }));

        server.clearLog();
        QTest::qWait(300);
        QCOMPARE(server.requestLog(), QStringList());

        manager->resumeDownload(repo);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->ended(repo), 20'000);
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        // Each unfinished range asked for exactly its remaining bytes; finished ones were not asked again.
        const QList<AskedRange> resumed = askedRanges(server, bigCdn);
        for (const ByteRange& range : std::as_const(saved)) {
            const bool askedAgain = std::any_of(resumed.cbegin(), resumed.cend(), [range](const AskedRange& asked) {
                return asked.start == range.next && asked.end == range.end;
            });
            QCOMPARE(askedAgain, !range.isDone());
        }
        QCOMPARE(resumed.size(), int(std::count_if(saved.cbegin(), saved.cend(),
                                                   [](const ByteRange& range) { return !range.isDone(); })));
        // The other two continued by Range from their bytes on disk.
        QVERIFY(askedRanges(server, middleCdn).size() >= 1);
        QVERIFY(askedRanges(server, resolvePath(repo, QStringLiteral("notes.txt"))).size() == 1);
        QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("big.bin"))), big);
        QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("middle.bin"))), middle);
        QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("notes.txt"))), notes);
        QCOMPARE(leftovers(repo), QStringList());
    }

    // After a restart, the ranges continue where their bytes end: as recorded when the app quit, and,
    // after a crash that recorded less than reached the disk, from the bytes the partial file holds.
    void restartContinuesEachRange_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::newRow("quit") << false;
        QTest::newRow("crash with progress unrecorded") << true;
    }
    void restartContinuesEachRange()
    {
        QFETCH(bool, crash);
        const QString repo = QStringLiteral("restart/") + (crash ? QStringLiteral("crash") : QStringLiteral("quit"));
        const QByteArray content = patternedBytes(8 * shortestRange + 999, 51);
        serveDetail(server, repo, {QStringLiteral("model.bin")});
        const QString cdn = serveLargeFile(server, repo, QStringLiteral("model.bin"), content, Pace{2 * 1024, 20});

        manager->startDownload(repo, content.size());
        QTRY_VERIFY_WITH_TIMEOUT(manager->state(repo) && manager->state(repo)->bytesDownloaded() > 200 * 1024, 10'000);
        manager.reset();   // quitting saves every range's progress
        QJsonObject state = stateFile(repo);
        QJsonArray partials = state.value(QStringLiteral("partials")).toArray();
        QCOMPARE(partials.size(), 1);
        QJsonObject partial = partials[0].toObject();
        QList<ByteRange> onDisk;
        for (const QJsonValue& range : partial[QStringLiteral("ranges")].toArray())
            onDisk.append(ByteRange{range[0].toInteger(), range[1].toInteger(), range[2].toInteger()});
        QCOMPARE(onDisk.size(), 8);
        if (crash) {
            // A state file older than the partial file: no range's progress recorded.
            QJsonArray rewound;
            for (const ByteRange& range : std::as_const(onDisk))
                rewound.append(QJsonArray{range.start, range.end, range.start});
            partial.insert(QStringLiteral("ranges"), rewound);
            state.insert(QStringLiteral("partials"), QJsonArray{partial});
            QFile file(stateFilePath(repo));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(state).toJson());
        }

        server.clearLog();
        startManager(0, 0);   // the app starts again
        manager->restoreUnfinished();
        QVERIFY(recorder->last(repo)->isPaused());
        manager->resumeDownload(repo);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->ended(repo), 20'000);
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("model.bin"))), content);
        QCOMPARE(leftovers(repo), QStringList());

        const QList<AskedRange> resumed = askedRanges(server, cdn);
        const qint64 block = 4096;
        for (const ByteRange& range : std::as_const(onDisk)) {
            const auto asked = std::find_if(resumed.cbegin(), resumed.cend(),
                                            [range](const AskedRange& ask) { return ask.end == range.end; });
            if (range.isDone()) {
                QVERIFY(asked == resumed.cend());
                continue;
            }
            QVERIFY(asked != resumed.cend());
            if (!crash) {
                QCOMPARE(asked->start, range.next);
            } else if (reportsHoles(home.path())) {
                // Recovered from the file itself, giving up at most two blocks.
                QVERIFY2(asked->start <= range.next && asked->start >= std::max(range.start, range.next - 2 * block),
                         qPrintable(QStringLiteral("%1 for %2-%3 of %4")
                                        .arg(asked->start)
                                        .arg(range.start)
                                        .arg(range.next)
                                        .arg(range.end)));
            } else {
                QCOMPARE(asked->start, range.start);
            }
        }
    }

    // Downloads together never hold more than eight connections, and they use them all when there is
    // work for them.
    // The file's holes are a hint only: bytes they pass off as written that are not the file's fail the
    // check, and then only the ranges taken past their record are fetched again, from the record.
    void bytesTheHolesVouchedForAreFetchedAgain()
    {
        if (!reportsHoles(home.path()))
            QSKIP("needs a file system that reports holes");
        const QString repo = QStringLiteral("holes/wrong");
        const QByteArray content = patternedBytes(4 * shortestRange, 52);
        serveDetail(server, repo, {QStringLiteral("model.bin")});
        const QString cdn = serveLargeFile(server, repo, QStringLiteral("model.bin"), content);
        QVERIFY(prepareRepoDirectory(repo, sha));
        // The first half is whole; of the second, the record has its first 64 KiB, and the file holds
        // other bytes (data, no hole) after them.
        const qint64 half = content.size() / 2;
        const qint64 recorded = half + 64 * 1024;
        QByteArray onDisk = content;
        for (qint64 i = recorded; i < onDisk.size(); ++i)
            onDisk[i] = char(0x5a);
        QVERIFY(saveSplitModel(repo, content, onDisk,
                               {ByteRange{0, half, half}, ByteRange{half, content.size(), recorded}}));

        manager->restoreUnfinished();
        manager->resumeDownload(repo);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->ended(repo), 10'000);
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("model.bin"))), content);
        QList<AskedRange> asked = askedRanges(server, cdn);
        QVERIFY(
            std::none_of(asked.cbegin(), asked.cend(), [&](const AskedRange& range) { return range.start < half; }));
        // The bytes after the recorded progress come once each: those the holes vouched for again, and
        // the rest of the range as it went on; never the range again to its end.
        std::sort(asked.begin(), asked.end(),
                  [](const AskedRange& a, const AskedRange& b) { return a.start < b.start; });
        qint64 covered = recorded;
        for (const AskedRange& range : std::as_const(asked)) {
            QCOMPARE(range.start, covered);
            covered = range.end;
        }
        QCOMPARE(covered, qint64(content.size()));
        QCOMPARE(leftovers(repo), QStringList());
    }

    // Connections with no range left to start take the second half of the range with the most left,
    // so a file does not end on one connection while the others stand idle; each range keeps to its
    // own bytes, and the file is whole and checked.
    void idleConnectionsShareTheLongestRange()
    {
        const QString repo = QStringLiteral("share/longest");
        const qint64 piece = 4 * 1024 * 1024;
        const QByteArray content = patternedBytes(5 * piece, 53);
        serveDetail(server, repo, {QStringLiteral("model.bin")});
        const QString cdn = serveLargeFile(server, repo, QStringLiteral("model.bin"), content, Pace{256 * 1024, 10});
        QVERIFY(prepareRepoDirectory(repo, sha));
        // A split file whose first piece is in; the one range left is four pieces long.
        QVERIFY(saveSplitModel(repo, content, content.left(piece),
                               {ByteRange{0, piece, piece}, ByteRange{piece, content.size(), piece}}));

        manager->restoreUnfinished();
        manager->resumeDownload(repo);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->ended(repo), 20'000);
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(snapshotFile(repo, QStringLiteral("model.bin"))), content);
        // The range left became four: its second half, then the second half of each half.
        QList<qint64> starts;
        for (const AskedRange& range : askedRanges(server, cdn))
            starts.append(range.start);
        std::sort(starts.begin(), starts.end());
        QCOMPARE(starts, (QList<qint64>{piece, 2 * piece, 3 * piece, 4 * piece}));
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A download started while another's split file holds every connection gets its share as the
    // next pieces end, long before that file is done; while it waits, its Pause pauses it.
    void aSecondDownloadGetsItsShare()
    {
        const QString first = QStringLiteral("share/first");
        const QString second = QStringLiteral("share/second");
        const QByteArray large = patternedBytes(32 * shortestRange, 70);
        const QByteArray small = patternedBytes(shortestRange, 71);
        serveDetail(server, first, {QStringLiteral("model.bin")});
        serveLargeFile(server, first, QStringLiteral("model.bin"), large, Pace{4 * 1024, 20});
        serveDetail(server, second, {QStringLiteral("model.bin")});
        serveLargeFile(server, second, QStringLiteral("model.bin"), small, Pace{8 * 1024, 10});

        manager->startDownload(first, large.size());
        QTRY_COMPARE(manager->connectionsInUse(), DownloadManager::maxConnections);
        manager->startDownload(second, small.size());
        QTRY_VERIFY(recorder->last(second)->isDownloading());
        QCOMPARE(recorder->last(second)->bytesDownloaded(), qint64(0));
        manager->pauseDownload(second);
        QVERIFY(recorder->last(second)->isPaused());
        QVERIFY(manager->state(second)->isPaused());
        manager->resumeDownload(second);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->last(second)->bytesDownloaded() > 0, 20'000);
        QVERIFY(!recorder->ended(first));
        QVERIFY2(recorder->last(first)->bytesDownloaded() < large.size() * 3 / 4,
                 qPrintable(QString::number(recorder->last(first)->bytesDownloaded())));
        QVERIFY(manager->connectionsInUse() <= DownloadManager::maxConnections);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->ended(first) && recorder->ended(second), 30'000);
        QVERIFY2(recorder->last(first)->isCompleted(), qPrintable(recorder->last(first)->message()));
        QVERIFY2(recorder->last(second)->isCompleted(), qPrintable(recorder->last(second)->message()));
        QCOMPARE(readFile(snapshotFile(first, QStringLiteral("model.bin"))), large);
        QCOMPARE(readFile(snapshotFile(second, QStringLiteral("model.bin"))), small);
    }

    void connectionsStayWithinEight()
    {
        const Pace slow{8 * 1024, 10};
        QStringList repos;
        QList<QPair<QString, QByteArray>> expected;
        for (const QString& repo : {QStringLiteral("busy/one"), QStringLiteral("busy/two")}) {
            QStringList files;
            for (int index = 0; index < 5; ++index) {
                const QString name = QStringLiteral("part-%1.bin").arg(index);
                const QByteArray content = patternedBytes(4 * shortestRange, 60 + index + int(repos.size()) * 10);
                serveLargeFile(server, repo, name, content, slow);
                files.append(name);
                expected.append({snapshotFile(repo, name), content});
            }
            serveDetail(server, repo, files);
            repos.append(repo);
        }
        int most = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] { most = std::max(most, manager->connectionsInUse()); });
        sampler.start(1);
        for (const QString& repo : std::as_const(repos))
            manager->startDownload(repo, 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->ended(repos[0]) && recorder->ended(repos[1]), 30'000);
        sampler.stop();
        for (const QString& repo : std::as_const(repos)) {
            QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
            QCOMPARE(leftovers(repo), QStringList());
        }
        for (const auto& [path, content] : std::as_const(expected))
            QCOMPARE(readFile(path), content);
        QCOMPARE(most, DownloadManager::maxConnections);
    }

    // The state file keeps each begun file's ranges; ranges that do not tile the file in order, or a
    // partial for a placed file, make the state file unreadable (it is removed), and files of the
    // first format, one file at a time, still read.
    void stateFileRanges_data()
    {
        QTest::addColumn<QJsonValue>("partials");
        QTest::addColumn<bool>("readable");
        const auto partial = [](const QJsonArray& ranges, int file = 1) {
            return QJsonObject{
                {"file", file}, {"blob", "bb"}, {"validator", "\"bb\""}, {"fileSize", 300}, {"ranges", ranges}};
        };
        QTest::newRow("tiled") << QJsonValue(QJsonArray{partial({QJsonArray{0, 100, 50}, QJsonArray{100, 300, 300}})})
                               << true;
        QTest::newRow("gap") << QJsonValue(QJsonArray{partial({QJsonArray{0, 100, 50}, QJsonArray{120, 300, 300}})})
                             << false;
        QTest::newRow("progress past its end")
            << QJsonValue(QJsonArray{partial({QJsonArray{0, 100, 101}, QJsonArray{100, 300, 300}})}) << false;
        QTest::newRow("short of the file size") << QJsonValue(QJsonArray{partial({QJsonArray{0, 100, 50}})}) << false;
        QTest::newRow("placed file") << QJsonValue(QJsonArray{partial({QJsonArray{0, 300, 10}}, 0)}) << false;
        QTest::newRow("file out of the list") << QJsonValue(QJsonArray{partial({QJsonArray{0, 300, 10}}, 5)}) << false;
        QTest::newRow("one file twice") << QJsonValue(QJsonArray{partial({QJsonArray{0, 300, 10}}),
                                                                 partial({QJsonArray{0, 300, 20}})})
                                        << false;
    }
    void stateFileRanges()
    {
        QFETCH(QJsonValue, partials);
        QFETCH(bool, readable);
        const QJsonObject object{{"version", 2},
                                 {"repoID", "acme/Ranged"},
                                 {"sha", sha},
                                 {"totalBytes", 400},
                                 {"files", QJsonArray{QJsonObject{{"name", "a.txt"}, {"bytes", 100}, {"blob", "aa"}},
                                                      QJsonObject{{"name", "b.bin"}, {"bytes", 0}}}},
                                 {"partials", partials}};
        QVERIFY(QDir().mkpath(downloadStateFolder()));
        QFile file(stateFilePath(QStringLiteral("acme/Ranged")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(object).toJson());
        file.close();
        const QList<SavedDownload> loaded = loadDownloadStates();
        QCOMPARE(loaded.size(), readable ? 1 : 0);
        QCOMPARE(QFileInfo::exists(file.fileName()), readable);
        if (!readable)
            return;
        const SavedDownload expected{
            QStringLiteral("acme/Ranged"),
            sha,
            {DownloadFile{QStringLiteral("a.txt"), 100, QStringLiteral("aa")},
             DownloadFile{QStringLiteral("b.bin"), 0, {}}},
            400,
            {SavedPartial{1, QStringLiteral("bb"), "\"bb\"", 300, {ByteRange{0, 100, 50}, ByteRange{100, 300, 300}}}},
            {}};
        QCOMPARE(loaded.first(), expected);
        // Written back, it reads the same.
        QVERIFY(saveDownloadState(expected));
        QCOMPARE(loadDownloadStates(), QList<SavedDownload>{expected});
        removeDownloadState(expected.repoID);
    }
    void firstFormatStillReads()
    {
        const QJsonObject object{{"version", 1},
                                 {"repoID", "acme/Older"},
                                 {"sha", sha},
                                 {"currentIndex", 1},
                                 {"totalBytes", 400},
                                 {"files", QJsonArray{QJsonObject{{"name", "a.txt"}, {"bytes", 100}, {"blob", "aa"}},
                                                      QJsonObject{{"name", "b.bin"}, {"bytes", 0}},
                                                      QJsonObject{{"name", "c.bin"}, {"bytes", 0}}}},
                                 {"partial", QJsonObject{{"blob", "bb"}, {"validator", "\"bb\""}, {"fileSize", 300}}}};
        QVERIFY(QDir().mkpath(downloadStateFolder()));
        QFile file(stateFilePath(QStringLiteral("acme/Older")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(object).toJson());
        file.close();
        const QList<SavedDownload> loaded = loadDownloadStates();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().partials,
                 (QList<SavedPartial>{SavedPartial{1, QStringLiteral("bb"), "\"bb\"", 300, {}}}));
        QCOMPARE(loaded.first().files.size(), 3);
        QVERIFY(!loaded.first().files[2].blobHash);
        removeDownloadState(QStringLiteral("acme/Older"));
    }

    // Whatever the id, its state file is a plain name of fixed length that is listed, read back, saved
    // again and removed.
    void stateFileNamesHoldAnyID_data()
    {
        QTest::addColumn<QString>("repoID");
        QTest::newRow("plain") << QStringLiteral("acme/Plain");
        QTest::newRow("starting with a dot") << QStringLiteral(".acme/x");
        QTest::newRow("long") << QStringLiteral("acme/") + QString(300, QLatin1Char('x'));
    }
    void stateFileNamesHoldAnyID()
    {
        QFETCH(QString, repoID);
        QDir(downloadStateFolder()).removeRecursively();
        const SavedDownload saved{repoID, sha, {DownloadFile{QStringLiteral("a.bin"), 0, std::nullopt}}, 10, {}};
        QVERIFY(saveDownloadState(saved));
        const QStringList names = QDir(downloadStateFolder()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(names.size(), 1);
        QVERIFY(!names.first().startsWith(QLatin1Char('.')));
        QCOMPARE(names.first().size(), 45);
        QCOMPARE(loadDownloadStates(), QList<SavedDownload>{saved});
        QVERIFY(saveDownloadState(saved));
        QCOMPARE(loadDownloadStates(), QList<SavedDownload>{saved});
        removeDownloadState(repoID);
        QCOMPARE(QDir(downloadStateFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Files older versions named after the percent-encoded id, hidden ones included, are read once and
    // moved to their hashed names; a first-format file that the second format would refuse is refused.
    void olderStateFilesAreMovedOrRefused_data()
    {
        QTest::addColumn<QString>("repoID");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("partialOfPlacedFile");
        QTest::addColumn<bool>("readable");
        QTest::newRow("first format") << QStringLiteral("acme/First") << 1 << false << true;
        QTest::newRow("second format, id starting with a dot") << QStringLiteral(".acme/x") << 2 << false << true;
        QTest::newRow("first format, partial of a placed file") << QStringLiteral("acme/Placed") << 1 << true << false;
    }
    void olderStateFilesAreMovedOrRefused()
    {
        QFETCH(QString, repoID);
        QFETCH(int, version);
        QFETCH(bool, partialOfPlacedFile);
        QFETCH(bool, readable);
        QDir(downloadStateFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(downloadStateFolder()));
        const QJsonObject partial{{"blob", "bb"}, {"validator", "\"bb\""}, {"fileSize", 300}};
        QJsonObject object{{"version", version},
                           {"repoID", repoID},
                           {"sha", sha},
                           {"totalBytes", 400},
                           {"files", QJsonArray{QJsonObject{{"name", "a.txt"}, {"bytes", 100}, {"blob", "aa"}},
                                                QJsonObject{{"name", "b.bin"}, {"bytes", 0}}}}};
        if (version == 1) {
            object.insert("currentIndex", partialOfPlacedFile ? 0 : 1);
            object.insert("partial", partial);
        } else {
            QJsonObject entry = partial;
            entry.insert("file", 1);
            object.insert("partials", QJsonArray{entry});
        }
        const QString older = downloadStateFolder() + QLatin1Char('/') +
                              QString::fromLatin1(QUrl::toPercentEncoding(repoID)) + QStringLiteral(".json");
        QFile file(older);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
        file.close();

        const QList<SavedDownload> loaded = loadDownloadStates();
        QVERIFY(!QFileInfo::exists(older));
        if (!readable) {
            QCOMPARE(loaded, QList<SavedDownload>());
            QCOMPARE(QDir(downloadStateFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
            return;
        }
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().partials,
                 (QList<SavedPartial>{SavedPartial{1, QStringLiteral("bb"), "\"bb\"", 300, {}}}));
        QVERIFY(QFileInfo::exists(stateFilePath(repoID)));
        QCOMPARE(loadDownloadStates(), loaded);   // the next launch reads the moved file the same
        removeDownloadState(repoID);
    }

private:
    // A new manager, as the app makes at its start, with a recorder of what it reports. Ranges are at
    // least shortestRange long; a stream is judged over probeMs (0: split as soon as the body begins).
    void startManager(int probeMs, qint64 fastBytesPerSecond)
    {
        DownloadTuning tuning;
        tuning.minimumRangeBytes = shortestRange;
        tuning.splitProbeMs = probeMs;
        tuning.fastStreamBytesPerSecond = fastBytesPerSecond;
        manager = std::make_unique<DownloadManager>(tuning);
        recorder = std::make_unique<DownloadRecorder>(*manager);
    }

    QTemporaryDir home;
    TestHttpServer server;
    std::unique_ptr<DownloadManager> manager;
    std::unique_ptr<DownloadRecorder> recorder;
};

QTEST_GUILESS_MAIN(TestRangedDownload)
#include "test_ranged_download.moc"
