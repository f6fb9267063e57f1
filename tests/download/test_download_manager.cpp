#include "download/Download.h"
#include "download/DownloadJournal.h"

#include "catalogue/HubCacheLayout.h"
#include "catalogue/StoreRoots.h"
#include "hub/HuggingFaceAPI.h"
#include "support/ChunkedBody.h"
#include "support/DownloadRecorder.h"
#include "support/DownloadTestHome.h"
#include "support/HubRepoFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>

#include <sys/resource.h>

namespace {

// One commit id serves all repositories of these tests. It appears in the hub's answer, in the
// address of each file and as the name of the snapshot folder, so the three agree only if they are
// built from this constant.
const QString sha = QStringLiteral("5f1c0b7e9a2d4c6e8f0a1b3c5d7e9f1a2b4c6d8e");

// Makes the hub's description of a repository. Passing std::nullopt leaves the "sha" key out
// altogether, while an empty list still writes "siblings": []. File sizes are not given, so the
// manager has to learn them from the answers to the files themselves.
QByteArray detailJson(const QStringList& files, const std::optional<QString>& commit = sha)
{
    QJsonObject detail;
    if (commit)
        detail.insert(QStringLiteral("sha"), *commit);
    QJsonArray siblings;
    for (const QString& file : files)
        siblings.append(QJsonObject{{QStringLiteral("rfilename"), file}});
    detail.insert(QStringLiteral("siblings"), siblings);
    return QJsonDocument(detail).toJson(QJsonDocument::Compact);
}

// The repository's model detail at /api/models/<id> and, for a detail with a commit, the tree listing of
// the files at that commit (/api/models/<id>/tree/<commit>), where the download reads the file list.
// Abridged: an entry carries a size only where the test gives one (sizes), and the product then takes
// the file's size as unknown.
void serveListing(TestHttpServer& server, const QString& repoID, const QStringList& files,
                  const std::optional<QString>& commit = sha, const QMap<QString, qint64>& sizes = {})
{
    server.routeJson(QStringLiteral("/api/models/") + repoID, detailJson(files, commit));
    if (!commit)
        return;
    QList<HubTreeEntry> entries;
    for (const QString& file : files)
        entries.append({file, gitBlobId(file.toUtf8()),
                        sizes.contains(file) ? std::optional<qint64>(sizes.value(file)) : std::nullopt, std::nullopt});
    serveHubTree(server, repoID, *commit, entries);
}

QString fileRoute(const QString& repoID, const QString& file)
{
    return QStringLiteral("/") + repoID + QStringLiteral("/resolve/") + sha + QStringLiteral("/") + file;
}

// A file that cannot be opened yields a marker text and not an empty array, so a missing file
// cannot pass for an empty one in a comparison. Links are followed, which lets the tests read
// blobs through the snapshot.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces what the file held before, and expects its folder to exist already; callers make it
// with mkpath() or prepareRepoDirectory().
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Partial files are listed as well, because they lie in the same folder. Comparing with a list of
// one finished name therefore also shows that no partial file is left. A folder that does not
// exist gives an empty list.
QStringList blobNames(const QString& repoID)
{
    return QDir(repoDirectory(repoID) + QStringLiteral("/blobs")).entryList(QDir::Files | QDir::Hidden);
}

// The target text of a symbolic link, exactly as stored.
QString linkText(const QString& path)
{
    // With an error code passed in, read_symlink() returns an empty path for a missing file or one
    // that is no link, instead of throwing out of the test.
    std::error_code error;
    return QString::fromStdString(std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), error).string());
}

// What an ended download must not leave behind: partial files in the repository's blobs folder and
// its state file.
QStringList leftovers(const QString& repoID)
{
    // QDir::System is there for links whose target is gone, which entryList() would otherwise
    // leave out.
    QStringList found = QDir(repoDirectory(repoID) + QStringLiteral("/blobs"))
                            .entryList({QStringLiteral("*.incomplete")}, QDir::Files | QDir::Hidden | QDir::System);
    // The state file is added last and with its full path, whereas partial files appear by bare
    // name. continuesAfterRestart() relies on this order when it takes the entry at index 1.
    const QString state = downloadStateFilePath(repoID);
    if (QFileInfo::exists(state))
        found.append(state);
    return found;
}

// A file served with the validators given (either may be empty): 206 for "Range: bytes=N-" when
// If-Range names one of them, else 200 with the whole body. Sent slowly, so a test can pause it.
TestResponse servedFile(const QByteArray& content, const TestRequest& request, const QByteArray& etag,
                        const QByteArray& lastModified)
{
    // The empty case has to be excluded first. A request without If-Range and a file served
    // without an entity tag would otherwise compare as equal empty strings, and a range would be
    // granted with nothing vouching for it.
    const QByteArray ifRange = request.header("if-range");
    const bool rangeApplies = !ifRange.isEmpty() && (ifRange == etag || ifRange == lastModified);
    // If-Range has been judged by this point, so it is taken out before the request is handed on.
    // When the range does not apply, an empty request is passed instead, which asks for the whole
    // body. The validators are added afterwards, since either may be missing.
    TestRequest ranged = request;
    ranged.headers.remove("if-range");
    TestResponse response = TestResponse::file(content, rangeApplies ? ranged : TestRequest(), {});
    if (!etag.isEmpty())
        response.withHeader("ETag", etag);
    if (!lastModified.isEmpty())
        response.withHeader("Last-Modified", lastModified);
    // Pieces of 8 KiB every 10 ms make a file of 200 KiB take 25 pieces, about a quarter of a
    // second. That is the time a test has to notice progress and pause in the middle.
    response.chunkSize = 8 * 1024;
    response.chunkIntervalMs = 10;
    return response;
}

}   // namespace

class TestDownloadManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Has to succeed before any manager exists: it points the home folder and the hub's address at
    // the temporary folder and the local server.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(useDownloadTestHome(home.path(), server));
        // The two roots are compared with literal paths because later tests delete below them, up
        // to the whole hub cache. Should the redirection to the temporary home not work, the run
        // stops here and no test function is entered.
        QCOMPARE(hubCacheRoot(), home.path() + QStringLiteral("/.cache/huggingface/hub"));
        QCOMPARE(downloadStateFolder(), home.path() + QStringLiteral("/.local/state/larkspan/downloads"));
    }

    // Qt Test calls this before each test function and before each row of a data-driven one.
    // Clearing the log first lets the tests compare requestLog() with a complete list.
    void init()
    {
        server.clearLog();
        startManager();
    }

    // The manager goes first, while the recorder that listens to it still exists.
    void cleanup()
    {
        manager.reset();
        recorder.reset();
        QTest::qWait(0);   // let transfers dropped with the manager release their replies
    }

    // At launch, the downloads that state files record come back paused at the bytes on disk; what
    // no state file names (older versions' temporary files, partial files a crash orphaned, broken or
    // unsafe state files) is removed, and other tools' files in the cache are left alone.
    void restoreOffersUnfinishedAndClearsTheRest()
    {
        // The first of several kinds of leftovers set up here. Each has a neighbour that must
        // survive wherever there could be doubt about whose file it is.
        const QString legacyFolder = home.path() + QStringLiteral("/.cache/larkspan");
        QVERIFY(QDir().mkpath(legacyFolder));
        QVERIFY(writeFile(legacyFolder + QStringLiteral("/download-LEFTOVER.part"), "half a file"));

        // This repository has no state file. Of the three files put in its blobs folder, only the
        // one ending in .larkspan.incomplete may be removed: plain .incomplete is how another tool
        // names its partial files, and cc is a finished blob.
        const QString orphanRepo = QStringLiteral("stale/orphan");
        QVERIFY(prepareRepoDirectory(orphanRepo, sha));
        const QString orphanBlobs = repoDirectory(orphanRepo) + QStringLiteral("/blobs/");
        QVERIFY(writeFile(orphanBlobs + QStringLiteral("aa.larkspan.incomplete"), "orphaned"));
        QVERIFY(writeFile(orphanBlobs + QStringLiteral("bb.incomplete"), "another tool's"));
        QVERIFY(writeFile(orphanBlobs + QStringLiteral("cc"), "a blob"));
        // The same rule applies in the folder of LM Studio's models: the orphaned partial file
        // goes, the model beside it stays.
        const QString lmStudioModel = home.path() + QStringLiteral("/.lmstudio/models/stale/Orphan-GGUF/");
        QVERIFY(QDir().mkpath(lmStudioModel));
        QVERIFY(writeFile(lmStudioModel + QStringLiteral("dd.larkspan.incomplete"), "orphaned"));
        QVERIFY(writeFile(lmStudioModel + QStringLiteral("orphan.Q4_K_M.gguf"), "a model"));

        const QString keptRepo = QStringLiteral("stale/kept");
        QVERIFY(prepareRepoDirectory(keptRepo, sha));
        // The counterpart to the orphan: a partial file of the same form, but named by the state
        // file saved below. Its 1,000 bytes are half of what the paused state has to report.
        const QString keptPartial = repoDirectory(keptRepo) + QStringLiteral("/blobs/kb.larkspan.incomplete");
        QVERIFY(writeFile(keptPartial, QByteArray(1000, 'k')));
        // The record has a.txt with 500 bytes and a blob name, thus as placed, and b.bin with
        // neither. The partial entry refers to its file by index, so 1 means b.bin, and gives the
        // blob name that the partial file on disk starts with.
        SavedDownload kept{keptRepo,
                           sha,
                           {DownloadFile{QStringLiteral("a.txt"), 500, QStringLiteral("ab")},
                            DownloadFile{QStringLiteral("b.bin"), 0, std::nullopt}},
                           4000,
                           {SavedPartial{1, QStringLiteral("kb"), "\"kb\"", 3500, {}}}};
        QVERIFY(saveDownloadState(kept));
        // Saving and loading must give back an equal record. Checked on its own here, so that a
        // fault in the file format does not show up later as a wrong paused state.
        QCOMPARE(loadDownloadStates(), QList<SavedDownload>{kept});
        // A state file that does not parse, and one whose id would climb out of the cache.
        QVERIFY(writeFile(downloadStateFolder() + QStringLiteral("/broken.json"), "{"));
        // This record is complete and parses, unlike broken.json, so it can be turned down only
        // for its repository id. The slash in its file name is written as %2F; the file itself
        // therefore lies inside the state folder.
        QJsonObject unsafe{{"version", 1},    {"repoID", "../etc"},
                           {"sha", sha},      {"currentIndex", 0},
                           {"totalBytes", 1}, {"files", QJsonArray{QJsonObject{{"name", "x"}, {"bytes", 0}}}}};
        QVERIFY(writeFile(downloadStateFolder() + QStringLiteral("/..%2Fetc.json"), QJsonDocument(unsafe).toJson()));

        // Runs to its end within this call: the checks below follow without waiting for the event
        // loop.
        manager->restoreUnfinished();

        QCOMPARE(QDir(legacyFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
        // Sorting by name makes the order of the two survivors certain.
        QCOMPARE(QDir(orphanBlobs).entryList(QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("bb.incomplete"), QStringLiteral("cc")}));
        QCOMPARE(QDir(lmStudioModel).entryList(QDir::Files), QStringList{QStringLiteral("orphan.Q4_K_M.gguf")});
        QVERIFY(QFileInfo::exists(keptPartial));
        // Of three state files one is left. Both the unreadable one and the one with the climbing
        // id have been deleted and not merely skipped.
        QCOMPARE(QDir(downloadStateFolder()).entryList(QDir::Files),
                 QStringList{QFileInfo(downloadStateFilePath(keptRepo)).fileName()});
        // The recorder was made with this manager, so "paused" is all that was posted: restoring
        // neither queues nor starts a download.
        QCOMPARE(recorder->kinds(keptRepo), QStringLiteral("paused"));
        const DownloadState paused = *recorder->last(keptRepo);
        // 500 bytes of the placed a.txt from the record and 1,000 of the partial file on disk make
        // 1,500. The total of 4,000 is taken from the record.
        QCOMPARE(paused.bytesDownloaded(), qint64(1500));
        QCOMPARE(paused.totalBytes(), qint64(4000));
        QVERIFY(manager->state(keptRepo));
        QCOMPARE(manager->state(keptRepo)->kind(), DownloadState::Kind::paused);
        QVERIFY(!manager->state(orphanRepo));
        // Restoring works from the disk alone. Requests begin when the user resumes.
        QCOMPARE(server.requestLog(), QStringList());
    }

    void downloadsWholeRepositoryIntoCacheLayout()
    {
        const QString repo = QStringLiteral("acme/Corvid-8B");
        const QByteArray config("{\"model_type\": \"corvid\"}\n");
        const QByteArray weights = patternedBytes(300 * 1024 + 17, 1);
        const QByteArray notes("no entity tag here");
        const QByteArray license("nor here");
        const QString weightsName = QString::fromLatin1(sha256Hex(weights));
        serveListing(server, repo,
                     {QStringLiteral("config.json"), QStringLiteral("sub/dir/weights.bin"), QStringLiteral("notes.txt"),
                      QStringLiteral("LICENSE")});
        server.route(fileRoute(repo, QStringLiteral("config.json")),
                     [config](const TestRequest& request) { return TestResponse::file(config, request, "\"0123\""); });
        // The hub answers a large file with a relative redirect that names the blob.
        server.route(fileRoute(repo, QStringLiteral("sub/dir/weights.bin")), [weightsName](const TestRequest&) {
            return TestResponse::redirect("/cdn/weights?signature=x")
                .withHeader("X-Linked-Etag", "\"" + weightsName.toLatin1() + "\"")
                .withHeader("ETag", "W/\"def\"");
        });
        server.route(QStringLiteral("/cdn/weights"), [weights](const TestRequest& request) {
            return TestResponse::file(weights, request, "\"cdn-etag\"");
        });
        server.route(fileRoute(repo, QStringLiteral("notes.txt")),
                     [notes](const TestRequest& request) { return TestResponse::file(notes, request); });
        server.route(fileRoute(repo, QStringLiteral("LICENSE")),
                     [license](const TestRequest& request) { return TestResponse::file(license, request); });

        manager->startDownload(repo, 0);
        QVERIFY(manager->state(repo));
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(recorder->kinds(repo), QStringLiteral("queued downloading completed"));
        QVERIFY(!manager->state(repo));

        const QString dir = repoDirectory(repo);
        QCOMPARE(readFile(dir + QStringLiteral("/refs/main")), sha.toUtf8());
        const QString snapshot = dir + QStringLiteral("/snapshots/") + sha;
        QCOMPARE(QFileInfo(snapshot + QStringLiteral("/config.json")).symLinkTarget(),
                 dir + QStringLiteral("/blobs/0123"));
        QCOMPARE(linkText(snapshot + QStringLiteral("/config.json")), QStringLiteral("../../blobs/0123"));
        QCOMPARE(QFile(snapshot + QStringLiteral("/sub/dir/weights.bin")).symLinkTarget(),
                 dir + QStringLiteral("/blobs/") + weightsName);
        QCOMPARE(readFile(snapshot + QStringLiteral("/config.json")), config);
        QCOMPARE(readFile(snapshot + QStringLiteral("/sub/dir/weights.bin")), weights);
        QCOMPARE(readFile(snapshot + QStringLiteral("/notes.txt")), notes);
        QCOMPARE(readFile(snapshot + QStringLiteral("/LICENSE")), license);
        // Files without an entity tag get distinct upper-case UUID blob names.
        const QString notesBlob = QFileInfo(QFile::symLinkTarget(snapshot + QStringLiteral("/notes.txt"))).fileName();
        const QString licenseBlob = QFileInfo(QFile::symLinkTarget(snapshot + QStringLiteral("/LICENSE"))).fileName();
        QCOMPARE(notesBlob.size(), 36);
        QCOMPARE(notesBlob, notesBlob.toUpper());
        QVERIFY(notesBlob != licenseBlob);
        QCOMPARE(blobNames(repo).size(), 4);
        QCOMPARE(leftovers(repo), QStringList());

        // Bytes only grow, summed over the files in flight; with no known total the progress stays 0
        // until a file is placed, after which the total is at least what was placed so far.
        const qint64 all = config.size() + weights.size() + notes.size() + license.size();
        qint64 previous = 0;
        for (const DownloadState& state : recorder->states(repo)) {
            if (!state.isDownloading())
                continue;
            QVERIFY(state.bytesDownloaded() >= previous);
            previous = state.bytesDownloaded();
            QVERIFY(state.progress() >= 0 && state.progress() <= 1);
            if (state.totalBytes() == 0)
                QCOMPARE(state.progress(), 0.0);
        }
        QCOMPARE(previous, all);
        QVERIFY(isRepoDownloaded(repo));
    }

    void badStatusFailsAndKeepsPlacedFiles_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("403") << 403 << "Model requires HuggingFace authentication.";
        // Without a code and without a token: the hub's answer for a missing or private repository.
        QTest::newRow("401") << 401 << "Hugging Face has no public model “status/repo-401”";
        QTest::newRow("404") << 404 << "Model file not found.";
        // A 5xx is the server failing, not refusing: it is tried again (networkFaultsAreRiddenOut).
        QTest::newRow("410") << 410 << "HTTP 410";
    }
    void badStatusFailsAndKeepsPlacedFiles()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        const QString repo = QStringLiteral("status/repo-%1").arg(status);
        serveListing(server, repo, {QStringLiteral("one.bin"), QStringLiteral("two.bin"), QStringLiteral("three.bin")});
        server.route(fileRoute(repo, QStringLiteral("one.bin")),
                     [](const TestRequest& request) { return TestResponse::file("first", request, "\"b1\""); });
        // The refusal arrives slowly, after the first file is placed; the third file is still arriving.
        server.route(fileRoute(repo, QStringLiteral("two.bin")), [status](const TestRequest&) {
            TestResponse response = TestResponse::text("<html>denied</html>", status);
            response.chunkSize = 1;
            response.chunkIntervalMs = 30;
            return response;
        });
        server.route(fileRoute(repo, QStringLiteral("three.bin")), [](const TestRequest& request) {
            TestResponse response = TestResponse::file(patternedBytes(64 * 1024, 3), request, "\"b3\"");
            response.chunkSize = 1024;
            response.chunkIntervalMs = 30;
            return response;
        });

        manager->startDownload(repo, 1000);
        QTRY_VERIFY(recorder->ended(repo));
        // A refusal goes on to say how to get access (gatedRepositoryDownloadsWithTheToken).
        QVERIFY2(recorder->last(repo)->message().startsWith(message), qPrintable(recorder->last(repo)->message()));
        QVERIFY(!manager->state(repo));
        // The file placed before the failure stays; the one in flight leaves no partial file behind.
        QCOMPARE(blobNames(repo), QStringList{QStringLiteral("b1")});
        QVERIFY(
            QFileInfo::exists(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/one.bin")));
        QVERIFY(!QFileInfo::exists(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha +
                                   QStringLiteral("/three.bin")));
        QVERIFY(!isRepoDownloaded(repo));
        QCOMPARE(leftovers(repo), QStringList());
    }

    void gatedRepositoryDownloadsWithTheToken_data()
    {
        QTest::addColumn<QByteArray>("hfToken");   // HF_TOKEN; empty: unset
        QTest::addColumn<QByteArray>("tokenPathFile");   // the file HF_TOKEN_PATH names; empty: unset
        QTest::addColumn<QByteArray>("homeTokenFile");   // $HF_HOME/token; empty: no such file
        QTest::addColumn<QString>("outcome");   // "completed", "login" (no token) or "licence" (refused token)

        const QByteArray none;
        QTest::newRow("HF_TOKEN") << QByteArray("hf_secret") << none << none << "completed";
        QTest::newRow("token file of HF_HOME, trimmed") << none << none << QByteArray(" hf_secret\n") << "completed";
        QTest::newRow("HF_TOKEN_PATH before HF_HOME")
            << none << QByteArray("hf_secret\n") << QByteArray("hf_stale") << "completed";
        QTest::newRow("HF_TOKEN before the files")
            << QByteArray("hf_secret") << QByteArray("hf_stale") << QByteArray("hf_stale") << "completed";
        QTest::newRow("no token") << none << none << none << "login";
        QTest::newRow("token without access") << QByteArray("hf_stale") << none << none << "licence";
        QTest::newRow("token file without access") << none << none << QByteArray("hf_stale\n") << "licence";
    }
    void gatedRepositoryDownloadsWithTheToken()
    {
        QFETCH(QByteArray, hfToken);
        QFETCH(QByteArray, tokenPathFile);
        QFETCH(QByteArray, homeTokenFile);
        QFETCH(QString, outcome);

        QTemporaryDir hfHome;
        QVERIFY(hfHome.isValid());
        if (!homeTokenFile.isEmpty())
            QVERIFY(writeFile(hfHome.filePath(QStringLiteral("token")), homeTokenFile));
        const QString tokenPath = hfHome.filePath(QStringLiteral("elsewhere-token"));
        if (!tokenPathFile.isEmpty())
            QVERIFY(writeFile(tokenPath, tokenPathFile));
        const ScopedEnvironment environment{
            {"HF_TOKEN", hfToken.isEmpty() ? std::nullopt : std::optional(hfToken)},
            {"HF_TOKEN_PATH", tokenPathFile.isEmpty() ? std::nullopt : std::optional(QFile::encodeName(tokenPath))},
            {"HF_HOME", QFile::encodeName(hfHome.path())},
        };

        // The hub answers a gated file only with the token, and sends it on to a file server of
        // another origin (another port), as it does to its CDN.
        TestHttpServer cdn;
        QVERIFY(cdn.listen());
        const QByteArray content("gated weights");
        const QString repo = QStringLiteral("gated/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        serveListing(server, repo, {QStringLiteral("model.bin")});
        const QByteArray signedURL = cdn.url(QStringLiteral("/blob?signature=x")).toEncoded();
        server.route(fileRoute(repo, QStringLiteral("model.bin")), [signedURL, repo](const TestRequest& request) {
            // The hub's refusals of a gated file: 401 without a token, 403 with one not granted access.
            const QByteArray authorization = request.header("authorization");
            if (authorization.isEmpty())
                return TestResponse::text("Access to model " + repo.toUtf8() + " is restricted.", 401)
                    .withHeader("X-Error-Code", "GatedRepo")
                    .withHeader("X-Error-Message", "Access to model " + repo.toUtf8() +
                                                       " is restricted. You must have access to it and be "
                                                       "authenticated to access it. Please log in.")
                    .withHeader("WWW-Authenticate", "Bearer realm=\"Authentication required\", charset=\"UTF-8\"");
            if (authorization != "Bearer hf_secret")
                return TestResponse::text("Access to model " + repo.toUtf8() + " is restricted.", 403)
                    .withHeader("X-Error-Code", "GatedRepo")
                    .withHeader("X-Error-Message", "Access to model " + repo.toUtf8() +
                                                       " is restricted and you are not in the authorized list. "
                                                       "Visit https://huggingface.co/" +
                                                       repo.toUtf8() + " to ask for access.");
            return TestResponse::redirect(signedURL).withHeader("X-Linked-Etag", "\"gatedblob\"");
        });
        cdn.route(QStringLiteral("/blob"),
                  [content](const TestRequest& request) { return TestResponse::file(content, request); });

        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        const DownloadState last = *recorder->last(repo);
        const QString page = server.url(QStringLiteral("/")).toString() + repo;
        if (outcome == QLatin1String("completed")) {
            QVERIFY2(last.isCompleted(), qPrintable(last.message()));
            QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/model.bin")),
                     content);
            QCOMPARE(cdn.requestLog(), QStringList{"GET /blob?signature=x"});
        } else if (outcome == QLatin1String("login")) {
            // How to fix it: the licence, and where a token would be read.
            QCOMPARE(last.message(),
                     QStringLiteral("Model requires HuggingFace authentication. Accept its licence on %1 while logged "
                                    "in, then put an access token of that account in HF_TOKEN or in the file %2 "
                                    "and download it again. Larkspan found no token in either.")
                         .arg(page, hfHome.filePath(QStringLiteral("token"))));
        } else {
            QVERIFY(last.isFailed());
            QVERIFY2(last.message().contains(QStringLiteral("accept its licence on ") + page),
                     qPrintable(last.message()));
            // Which token the hub refused, by where it came from, never by its value.
            const QString origin = hfToken.isEmpty()
                                       ? QStringLiteral("the file ") + hfHome.filePath(QStringLiteral("token"))
                                       : QStringLiteral("HF_TOKEN");
            QVERIFY2(
                last.message().endsWith(QStringLiteral("Larkspan sent the token from ") + origin + QLatin1Char('.')),
                qPrintable(last.message()));
            QVERIFY(!last.message().contains(QStringLiteral("hf_stale")));
        }
        // Every request to the hub carried the token there was; none went on to the other origin.
        const QByteArray expected =
            hfToken.isEmpty() && tokenPathFile.isEmpty() && homeTokenFile.isEmpty()
                ? QByteArray()
                : "Bearer " + (outcome == QLatin1String("licence") ? QByteArray("hf_stale") : QByteArray("hf_secret"));
        QCOMPARE(server.requests().size(), 3);   // the detail, the tree, the file
        for (const TestRequest& request : server.requests())
            QCOMPARE(request.header("authorization"), expected);
        for (const TestRequest& request : cdn.requests())
            QVERIFY(!request.headers.contains("authorization"));
        QVERIFY(!isRepoDownloaded(repo) || outcome == QLatin1String("completed"));
    }

    // An expired token in the token file (what a browser login leaves once the hub's own client stops
    // refreshing it): the hub refuses it on every request, public files included. The download goes on
    // without it, the hub is not sent it again, and a gated file then says the token was refused.
    void staleTokenIsLeftOutAndNamed()
    {
        QTemporaryDir hfHome;
        QVERIFY(hfHome.isValid());
        QVERIFY(writeFile(hfHome.filePath(QStringLiteral("token")), "hf_expired_download\n"));
        const ScopedEnvironment environment{{"HF_HOME", QFile::encodeName(hfHome.path())}};
        const auto refusingTokens = [](const TestResponse& otherwise) {
            return [otherwise](const TestRequest& request) {
                if (!request.headers.contains("authorization"))
                    return otherwise;
                return TestResponse::json(R"({"error":"Invalid credentials in Authorization header"})", 401)
                    .withHeader("X-Error-Message", "Invalid credentials in Authorization header");
            };
        };
        const QString repo = QStringLiteral("public/Stale-1B");
        const QByteArray content("public weights");
        // The refusal of the file itself, as documented for public files (the API calls' own refusal is
        // the hub client's to handle, and is tested there).
        serveListing(server, repo, {QStringLiteral("model.bin")});
        server.route(fileRoute(repo, QStringLiteral("model.bin")),
                     [refusingTokens, content](const TestRequest& request) {
                         return refusingTokens(TestResponse::file(content, request, "\"stale1\""))(request);
                     });
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/model.bin")),
                 content);
        // The token went to the file once (after the detail and the tree); everything after went without it.
        const QList<TestRequest> seen = server.requests();
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen.value(2).header("authorization"), QByteArray("Bearer hf_expired_download"));
        for (const TestRequest& request : seen.mid(3))
            QVERIFY2(!request.headers.contains("authorization"), request.target.constData());

        const QString gated = QStringLiteral("gated/Stale-1B");
        serveListing(server, gated, {QStringLiteral("model.bin")});
        server.route(fileRoute(gated, QStringLiteral("model.bin")), [gated](const TestRequest&) {
            const QByteArray id = gated.toUtf8();
            return TestResponse::text("Access to model " + id + " is restricted.", 401)
                .withHeader("X-Error-Code", "GatedRepo")
                .withHeader("X-Error-Message", "Access to model " + id +
                                                   " is restricted. You must have access to it and be authenticated "
                                                   "to access it. Please log in.");
        });
        manager->startDownload(gated, 0);
        QTRY_VERIFY(recorder->ended(gated));
        QCOMPARE(recorder->last(gated)->message(),
                 QStringLiteral("Hugging Face refused the access token in %1 — it may have expired. Log in again, "
                                "or remove it.")
                     .arg(hfHome.filePath(QStringLiteral("token"))));
    }

    void preparationFailuresWriteNothing_data()
    {
        QTest::addColumn<QByteArray>("detail");
        QTest::addColumn<int>("detailStatus");
        QTest::addColumn<QString>("message");
        QTest::newRow("no sha") << detailJson({QStringLiteral("a.bin")}, std::nullopt) << 200
                                << "Couldn't reach HuggingFace.";
        QTest::newRow("no files") << detailJson({}) << 200 << "Couldn't reach HuggingFace.";
        QTest::newRow("siblings absent") << QByteArray("{\"sha\":\"abc\"}") << 200 << "Couldn't reach HuggingFace.";
        QTest::newRow("detail 404") << QByteArray("{}") << 404 << "HuggingFace returned HTTP 404.";
        QTest::newRow("not json") << QByteArray("<html>") << 200 << "Couldn't read HuggingFace's response.";
        QTest::newRow("parent segment") << detailJson({QStringLiteral("ok.bin"), QStringLiteral("../x")}) << 200
                                        << "Refused an unsafe file name from the server: “../x”";
        QTest::newRow("absolute") << detailJson({QStringLiteral("/etc/x")}) << 200
                                  << "Refused an unsafe file name from the server: “/etc/x”";
        QTest::newRow("empty segment") << detailJson({QStringLiteral("a//b")}) << 200
                                       << "Refused an unsafe file name from the server: “a//b”";
        QTest::newRow("unsafe sha") << detailJson({QStringLiteral("a.bin")}, QStringLiteral("../../x")) << 200
                                    << "Refused an unsafe commit sha from the server: “../../x”";
    }
    void preparationFailuresWriteNothing()
    {
        QFETCH(QByteArray, detail);
        QFETCH(int, detailStatus);
        QFETCH(QString, message);
        const QString repo = QStringLiteral("prep/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        server.routeJson(QStringLiteral("/api/models/") + repo, detail, detailStatus);
        // The files are listed by the tree of the detail's commit, when it names one.
        QStringList expectedLog{QStringLiteral("GET /api/models/") + repo};
        const QJsonObject parsed = QJsonDocument::fromJson(detail).object();
        if (detailStatus == 200 && parsed.value(QStringLiteral("sha")).isString()) {
            const QString commit = parsed.value(QStringLiteral("sha")).toString();
            QList<HubTreeEntry> entries;
            for (const QJsonValue& sibling : parsed.value(QStringLiteral("siblings")).toArray()) {
                const QString name = sibling.toObject().value(QStringLiteral("rfilename")).toString();
                entries.append({name, gitBlobId(name.toUtf8()), std::nullopt, std::nullopt});
            }
            serveHubTree(server, repo, commit, entries);
            expectedLog.append(QString::fromLatin1(
                HuggingFaceAPI::repoTreeURL(repo, commit).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)));
        }

        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        QCOMPARE(recorder->kinds(repo), QStringLiteral("queued failed"));
        // A refusal goes on to say how to get access (gatedRepositoryDownloadsWithTheToken).
        QVERIFY2(recorder->last(repo)->message().startsWith(message), qPrintable(recorder->last(repo)->message()));
        QVERIFY(!manager->state(repo));
        QVERIFY(!QFileInfo::exists(repoDirectory(repo)));
        for (qsizetype i = 1; i < expectedLog.size(); ++i)
            expectedLog[i].prepend(QStringLiteral("GET "));
        QCOMPARE(server.requestLog(), expectedLog);

        // A failed download leaves no record: the next start is a fresh one.
        manager->startDownload(repo, 0);
        QCOMPARE(recorder->states(repo).size(), 3);
        QVERIFY(recorder->last(repo)->isQueued());
        QTRY_VERIFY(recorder->last(repo)->isFailed());
    }

    // A resumed file continues by Range only when a strong validator vouches for the bytes kept:
    // a weak entity tag may not be sent in If-Range, so Last-Modified stands in, and without either
    // the file starts again from zero instead of staying paused.
    void pausesAndResumesWithinAFile_data()
    {
        QTest::addColumn<bool>("behindRedirect");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("lastModified");
        QTest::addColumn<QByteArray>("ifRange");   // empty: the resume asks for the whole file
        const QByteArray date("Tue, 15 Dec 2026 10:00:00 GMT");
        QTest::newRow("checked blob behind a redirect")
            << true << QByteArray("\"v1\"") << QByteArray() << QByteArray("\"v1\"");
        QTest::newRow("direct with an etag") << false << QByteArray("\"v1\"") << date << QByteArray("\"v1\"");
        QTest::newRow("weak etag and a date") << false << QByteArray("W/\"v1\"") << date << date;
        QTest::newRow("weak etag only") << false << QByteArray("W/\"v1\"") << QByteArray() << QByteArray();
        QTest::newRow("no validator") << false << QByteArray() << QByteArray() << QByteArray();
    }
    void pausesAndResumesWithinAFile()
    {
        QFETCH(bool, behindRedirect);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, lastModified);
        QFETCH(QByteArray, ifRange);
        const QString repo = QStringLiteral("pause/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QByteArray content = patternedBytes(200 * 1024, 2);
        const QByteArray blob = behindRedirect ? sha256Hex(content) : QByteArray("v1");
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        const auto slowFile = [content, etag, lastModified](const TestRequest& request) {
            return servedFile(content, request, etag, lastModified);
        };
        const QString cdn = QStringLiteral("/cdn/") + repo;
        if (behindRedirect) {
            server.route(fileRoute(repo, QStringLiteral("model.gguf")), [blob, cdn](const TestRequest&) {
                return TestResponse::redirect(cdn.toLatin1()).withHeader("X-Linked-Etag", "\"" + blob + "\"");
            });
            server.route(cdn, slowFile);
        } else {
            server.route(fileRoute(repo, QStringLiteral("model.gguf")), slowFile);
        }

        manager->startDownload(repo, content.size());
        QTRY_VERIFY(recorder->last(repo) && recorder->last(repo)->bytesDownloaded() >= 32 * 1024);
        manager->pauseDownload(repo);
        const DownloadState paused = *recorder->last(repo);
        QVERIFY(paused.isPaused());
        QCOMPARE(paused.bytesDownloaded() > 0, !ifRange.isEmpty());
        QVERIFY(paused.bytesDownloaded() < content.size());
        QCOMPARE(paused.totalBytes(), qint64(content.size()));
        QVERIFY(manager->state(repo));
        QCOMPARE(manager->state(repo)->kind(), DownloadState::Kind::paused);
        QTest::qWait(50);
        QVERIFY(recorder->last(repo)->isPaused());   // nothing arrives while paused

        server.clearLog();
        manager->resumeDownload(repo);
        QVERIFY(recorder->last(repo)->isDownloading());
        QCOMPARE(recorder->last(repo)->bytesDownloaded(), paused.bytesDownloaded());
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(recorder->kinds(repo), QStringLiteral("queued downloading paused downloading completed"));

        // The counting went on from the pause, never back to zero.
        const QList<DownloadState> states = recorder->states(repo);
        qsizetype afterPause = 0;
        while (!states[afterPause].isPaused())
            ++afterPause;
        for (qsizetype i = afterPause; i < states.size(); ++i) {
            if (states[i].isDownloading())
                QVERIFY(states[i].bytesDownloaded() >= paused.bytesDownloaded());
        }
        const TestRequest resumed = server.requests().last();
        if (ifRange.isEmpty()) {
            QCOMPARE(resumed.header("range"), QByteArray());
        } else {
            QCOMPARE(resumed.header("range"), "bytes=" + QByteArray::number(paused.bytesDownloaded()) + "-");
            QCOMPARE(resumed.header("if-range"), ifRange);
        }
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/model.gguf")),
                 content);
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A partial file cut short while its download is paused (a full disk, another program): the resume
    // goes on from the bytes that are left and checks the whole file, instead of checking against the
    // digest of bytes that are gone and failing a good file.
    void partialCutWhilePausedResumesFromWhatIsLeft()
    {
        const QString repo = QStringLiteral("pause/cut-partial");
        const QByteArray content = patternedBytes(256 * 1024, 7);
        const QByteArray blob = sha256Hex(content);
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        const QString cdn = QStringLiteral("/cdn/") + repo;
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [blob, cdn](const TestRequest&) {
            return TestResponse::redirect(cdn.toLatin1()).withHeader("X-Linked-Etag", "\"" + blob + "\"");
        });
        server.route(cdn, [content](const TestRequest& request) {
            return servedFile(content, request, "\"v1\"", QByteArray());
        });

        manager->startDownload(repo, content.size());
        QTRY_VERIFY(recorder->last(repo) && recorder->last(repo)->bytesDownloaded() >= 64 * 1024);
        manager->pauseDownload(repo);
        QVERIFY(recorder->last(repo)->isPaused());
        const QString partial = repoDirectory(repo) + QStringLiteral("/blobs/") + QString::fromLatin1(blob) +
                                QStringLiteral(".larkspan.incomplete");
        QVERIFY(QFileInfo(partial).size() >= 64 * 1024);
        QVERIFY(QFile::resize(partial, 16 * 1024));

        server.clearLog();
        manager->resumeDownload(repo);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(server.requests().last().header("range"), QByteArray("bytes=16384-"));
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/model.gguf")),
                 content);
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A pause while the file's first answer is still awaited (the redirect hop) keeps no bytes; the
    // resume asks for the file again instead of leaving the download paused for good.
    void pauseBeforeTheFirstAnswerResumes()
    {
        const QString repo = QStringLiteral("pause/before-headers");
        const QByteArray content("small file");
        const auto answered = std::make_shared<std::atomic<int>>(0);
        serveListing(server, repo, {QStringLiteral("a.txt")});
        server.route(fileRoute(repo, QStringLiteral("a.txt")), [content, answered](const TestRequest& request) {
            if (answered->fetch_add(1) == 0) {
                TestResponse stalled;
                stalled.stall = true;
                return stalled;
            }
            return TestResponse::file(content, request, "\"" + gitBlobId(content) + "\"");
        });
        manager->startDownload(repo, 0);
        QTRY_COMPARE(answered->load(), 1);
        manager->pauseDownload(repo);
        QVERIFY(recorder->last(repo)->isPaused());
        manager->resumeDownload(repo);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(blobNames(repo), QStringList{QString::fromLatin1(gitBlobId(content))});
        QCOMPARE(leftovers(repo), QStringList());
    }

    // Quitting pauses a download and a crash leaves its state file as the body began; either way the
    // next run offers it paused at the bytes on disk and continues by Range, the check over the bytes
    // rebuilt from the partial file.
    void continuesAfterRestart_data()
    {
        QTest::addColumn<QString>("naming");
        QTest::addColumn<bool>("crash");
        for (const char* naming : {"sha256", "git", "etag"}) {
            QTest::addRow("%s name, quit", naming) << QString::fromLatin1(naming) << false;
            QTest::addRow("%s name, crash", naming) << QString::fromLatin1(naming) << true;
        }
    }
    void continuesAfterRestart()
    {
        QFETCH(QString, naming);
        QFETCH(bool, crash);
        const QString repo =
            QStringLiteral("restart/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(',');
        const QByteArray content = patternedBytes(256 * 1024, 21);
        const QByteArray blob = naming == QLatin1String("sha256") ? sha256Hex(content)
                                : naming == QLatin1String("git")  ? gitBlobId(content)
                                                                  : QByteArray("plain");
        const QByteArray etag = naming == QLatin1String("sha256") ? QByteArray("\"cdn\"") : "\"" + blob + "\"";
        serveListing(server, repo, {QStringLiteral("config.json"), QStringLiteral("model.gguf")});
        server.route(fileRoute(repo, QStringLiteral("config.json")),
                     [](const TestRequest& request) { return TestResponse::file("{}", request, "\"cfg\""); });
        const QString cdn = QStringLiteral("/cdn/") + repo;
        server.route(fileRoute(repo, QStringLiteral("model.gguf")),
                     [blob, naming, cdn, content, etag](const TestRequest& request) {
                         if (naming != QLatin1String("sha256"))
                             return servedFile(content, request, etag, {});
                         return TestResponse::redirect(cdn.toLatin1())
                             .withHeader("X-Linked-Etag", "\"" + blob + "\"")
                             .withHeader("X-Linked-Size", QByteArray::number(content.size()));
                     });
        server.route(cdn,
                     [content, etag](const TestRequest& request) { return servedFile(content, request, etag, {}); });

        manager->startDownload(repo, content.size() + 2);
        QTRY_VERIFY(recorder->last(repo) && recorder->last(repo)->bytesDownloaded() >= 64 * 1024);
        const QString partial = repoDirectory(repo) + QStringLiteral("/blobs/") + QString::fromLatin1(blob) +
                                QStringLiteral(".larkspan.incomplete");
        const QString stateFile = leftovers(repo).value(1);
        QCOMPARE(leftovers(repo), (QStringList{QFileInfo(partial).fileName(), stateFile}));
        const QByteArray stateAtCrash = readFile(stateFile);
        const QByteArray bytesAtCrash = readFile(partial);
        manager.reset();   // the app quits
        if (crash) {
            QVERIFY(writeFile(stateFile, stateAtCrash));
            QVERIFY(writeFile(partial, bytesAtCrash));
        }
        const qint64 kept = QFileInfo(partial).size();
        QVERIFY(kept >= 64 * 1024 && kept < content.size());

        server.clearLog();
        startManager();   // the app starts again
        manager->restoreUnfinished();
        QCOMPARE(recorder->kinds(repo), QStringLiteral("paused"));
        QCOMPARE(recorder->last(repo)->bytesDownloaded(), 2 + kept);
        QCOMPARE(recorder->last(repo)->totalBytes(), content.size() + 2);

        manager->resumeDownload(repo);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        const TestRequest resumed = server.requests().last();
        QCOMPARE(resumed.header("range"), "bytes=" + QByteArray::number(kept) + "-");
        QCOMPARE(resumed.header("if-range"), etag);
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/model.gguf")),
                 content);
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/refs/main")), sha.toUtf8());
        QCOMPARE(leftovers(repo), QStringList());
    }

    // Killed between a file's last byte and its rename: the restart places the whole partial file. With
    // its size on record it is checked and placed without a request; without, the server's 416 for the
    // bytes after its end says that it is whole.
    void completePartialIsPlacedAfterRestart_data()
    {
        QTest::addColumn<bool>("sizeKnown");
        QTest::newRow("size on record") << true;
        QTest::newRow("size unknown, 416") << false;
    }
    void completePartialIsPlacedAfterRestart()
    {
        QFETCH(bool, sizeKnown);
        const QString repo = QStringLiteral("whole/") + (sizeKnown ? QStringLiteral("known") : QStringLiteral("416"));
        const QByteArray content = patternedBytes(96 * 1024, 44);
        const QByteArray blob = sizeKnown ? sha256Hex(content) : QByteArray("whole");
        const QByteArray etag = "\"" + blob + "\"";
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [content, etag](const TestRequest& request) {
            return TestResponse::file(content, request, etag);
        });
        QVERIFY(prepareRepoDirectory(repo, sha));
        QVERIFY(writeFile(repoDirectory(repo) + QStringLiteral("/blobs/") + QString::fromLatin1(blob) +
                              QStringLiteral(".larkspan.incomplete"),
                          content));
        const SavedDownload saved{repo,
                                  sha,
                                  {DownloadFile{QStringLiteral("model.gguf"), 0, std::nullopt}},
                                  content.size(),
                                  {SavedPartial{0,
                                                QString::fromLatin1(blob),
                                                etag,
                                                sizeKnown ? std::optional<qint64>(content.size()) : std::nullopt,
                                                {}}}};
        QVERIFY(saveDownloadState(saved));
        manager->restoreUnfinished();
        QCOMPARE(recorder->last(repo)->bytesDownloaded(), qint64(content.size()));
        manager->resumeDownload(repo);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/model.gguf")),
                 content);
        const QStringList asked = server.requestLog();
        if (sizeKnown)
            QCOMPARE(asked, QStringList());
        else
            QCOMPARE(server.requests().value(0).header("range"), "bytes=" + QByteArray::number(content.size()) + "-");
        QCOMPARE(server.bodyBytesSent(), qint64(0));
        QCOMPARE(leftovers(repo), QStringList());
    }

    // The check survives the restart: bytes changed on disk while the app was closed are caught.
    void restartedFileWithChangedBytesIsCorrupt()
    {
        const QString repo = QStringLiteral("restart/tampered");
        const QByteArray content = patternedBytes(256 * 1024, 22);
        const QByteArray etag = "\"" + gitBlobId(content) + "\"";
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        server.route(fileRoute(repo, QStringLiteral("model.gguf")),
                     [content, etag](const TestRequest& request) { return servedFile(content, request, etag, {}); });
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->last(repo) && recorder->last(repo)->bytesDownloaded() >= 64 * 1024);
        manager.reset();
        const QString partial = repoDirectory(repo) + QStringLiteral("/blobs/") +
                                QString::fromLatin1(gitBlobId(content)) + QStringLiteral(".larkspan.incomplete");
        QFile tampered(partial);
        QVERIFY(tampered.open(QIODevice::ReadWrite));
        tampered.seek(100);
        tampered.write("XX");
        tampered.close();

        startManager();
        manager->restoreUnfinished();
        manager->resumeDownload(repo);
        QTRY_VERIFY(recorder->ended(repo));
        QCOMPARE(recorder->last(repo)->message(), QStringLiteral("Downloaded file is corrupt."));
        QCOMPARE(blobNames(repo), QStringList());
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A file whose blob the repository already holds (a snapshot lost, or a new revision sharing it) is
    // linked without transferring its bytes again.
    void blobsAlreadyPresentAreLinkedNotFetched()
    {
        const QString repo = QStringLiteral("present/repo");
        const QByteArray config("{\"a\": 1}");
        const QByteArray weights = patternedBytes(128 * 1024, 23);
        // The first download is there to fill the blobs folder in the way the manager itself does
        // it.
        routeConfigAndWeights(repo, config, weights, QStringLiteral("/cdn/present"));
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));

        // The snapshot and the ref are lost; the blobs stay.
        QVERIFY(QDir(repoDirectory(repo) + QStringLiteral("/snapshots")).removeRecursively());
        // Without the ref the repository no longer counts as complete; otherwise the second start
        // would end at once and prove nothing.
        QVERIFY(QFile::remove(repoDirectory(repo) + QStringLiteral("/refs/main")));
        // The posts of the first run have to go, or ended() would be true straight away and the
        // wait below would return before the second download had begun.
        recorder->posts.clear();
        server.clearLog();
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        // The hub may be asked, since its answer tells the blob's name. The address behind the
        // redirect is where the bytes are, and that one must not appear.
        QVERIFY(!server.requestLog().join(' ').contains(QStringLiteral("/cdn/present")));
        const QString snapshot = repoDirectory(repo) + QStringLiteral("/snapshots/") + sha;
        QCOMPARE(readFile(snapshot + QStringLiteral("/config.json")), config);
        QCOMPARE(readFile(snapshot + QStringLiteral("/model.gguf")), weights);
        // Still two blobs: linking made no second copy under another name.
        QCOMPARE(blobNames(repo).size(), 2);
        QCOMPARE(leftovers(repo), QStringList());
    }

    // The state file may lag the disk by up to a second: killed just after both files were placed, the
    // record still names neither as placed and one as a partial file that is gone. The next start
    // counts the files linked into the snapshot as placed and asks nothing for them; files whose link
    // is lost too are asked for once more, and linked to their blobs without fetching their bytes.
    void stateFileBehindPlacedBlobsLinksThem_data()
    {
        QTest::addColumn<bool>("snapshotKept");
        QTest::newRow("snapshot links made") << true;
        QTest::newRow("snapshot links lost") << false;
    }
    void stateFileBehindPlacedBlobsLinksThem()
    {
        QFETCH(bool, snapshotKept);
        const QString repo = snapshotKept ? QStringLiteral("behind/linked") : QStringLiteral("behind/unlinked");
        const QByteArray config("{\"b\": 2}");
        const QByteArray weights = patternedBytes(96 * 1024, 29);
        const QByteArray weightsName = sha256Hex(weights);
        // The download is first run to its end, and then parts of the result are taken away and an
        // older record is put in place.
        routeConfigAndWeights(repo, config, weights, QStringLiteral("/cdn/behind"));
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        if (!snapshotKept)
            QVERIFY(QDir(repoDirectory(repo) + QStringLiteral("/snapshots")).removeRecursively());
        QVERIFY(QFile::remove(repoDirectory(repo) + QStringLiteral("/refs/main")));
        // Both files stand at 0 bytes without a blob name, as they did before being placed. The
        // partial entry names model.gguf's blob, for which only the finished file exists, no
        // longer a partial one.
        const SavedDownload behind{repo,
                                   sha,
                                   {DownloadFile{QStringLiteral("config.json"), 0, std::nullopt},
                                    DownloadFile{QStringLiteral("model.gguf"), 0, std::nullopt}},
                                   0,
                                   {SavedPartial{1, QString::fromLatin1(weightsName), "\"w\"", weights.size(), {}}}};
        // The finished download is no longer on the manager's record, so destroying that manager
        // below does not touch this file.
        QVERIFY(saveDownloadState(behind));

        manager.reset();
        server.clearLog();
        startManager();
        manager->restoreUnfinished();
        QVERIFY(recorder->last(repo)->isPaused());
        // With the links kept, the 8 bytes of config.json and the 98,304 of model.gguf count as
        // placed, 98,312 in all, against what the record says. Without links the blobs alone are
        // not counted, because nothing yet tells which file they belong to.
        QCOMPARE(recorder->last(repo)->bytesDownloaded(), snapshotKept ? config.size() + weights.size() : 0);
        manager->resumeDownload(repo);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QVERIFY(!server.requestLog().join(' ').contains(QStringLiteral("/cdn/behind")));
        // If both links exist, the resume has only the ref to write, and no request is needed.
        if (snapshotKept)
            QCOMPARE(server.requestLog(), QStringList());
        const QString snapshot = repoDirectory(repo) + QStringLiteral("/snapshots/") + sha;
        QCOMPARE(readFile(snapshot + QStringLiteral("/config.json")), config);
        QCOMPARE(readFile(snapshot + QStringLiteral("/model.gguf")), weights);
        QCOMPARE(blobNames(repo).size(), 2);
        QCOMPARE(leftovers(repo), QStringList());
        QVERIFY(!QFileInfo::exists(downloadStateFilePath(repo)));
    }

    // A server that does not honour the range sends the file again: it must not be appended.
    void resumeRestartsWhenRangeIsNotHonoured_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("answers 200 to a range") << "ignore";
        QTest::newRow("206 from the wrong offset") << "wrongStart";
    }
    void resumeRestartsWhenRangeIsNotHonoured()
    {
        QFETCH(QString, mode);
        const QString repo = QStringLiteral("range/") + mode;
        const QByteArray content = patternedBytes(160 * 1024, 4);
        const QByteArray blob = sha256Hex(content);
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [blob](const TestRequest&) {
            return TestResponse::redirect("/cdn/range-" + blob.left(8)).withHeader("X-Linked-Etag", blob);
        });
        server.route(QStringLiteral("/cdn/range-") + QString::fromLatin1(blob.left(8)),
                     [content, mode](const TestRequest& request) {
                         TestResponse response = TestResponse::file(content, TestRequest(), "\"v1\"");
                         if (mode == QLatin1String("wrongStart") && !request.header("range").isEmpty()) {
                             response.status = 206;
                             response.withHeader("Content-Range", "bytes 0-" + QByteArray::number(content.size() - 1) +
                                                                      "/" + QByteArray::number(content.size()));
                         }
                         response.chunkSize = 8 * 1024;
                         response.chunkIntervalMs = 10;
                         return response;
                     });
        manager->startDownload(repo, content.size());
        QTRY_VERIFY(recorder->last(repo) && recorder->last(repo)->bytesDownloaded() >= 32 * 1024);
        manager->pauseDownload(repo);
        manager->resumeDownload(repo);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/blobs/") + QString::fromLatin1(blob)), content);
        QVERIFY(!manager->state(repo));
    }

    // A body that stops early is a transfer error, never a placed file: its bytes are kept and the rest
    // asked for again.
    void bodyEndingEarlyFails_data()
    {
        QTest::addColumn<bool>("connectionBroken");
        QTest::newRow("connection broken mid-body") << true;
        QTest::newRow("closed before the announced length") << false;
    }
    void bodyEndingEarlyFails()
    {
        QFETCH(bool, connectionBroken);
        const QString repo = QStringLiteral("cut/broken-%1").arg(connectionBroken);
        const QByteArray content = patternedBytes(64 * 1024, 5);
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [content, connectionBroken](const TestRequest&) {
            TestResponse response;
            response.withHeader("ETag", "\"cut\"");
            if (connectionBroken) {
                response.body = content;
                response.cutAfter = content.size() / 2;
            } else {
                response.body = content.left(content.size() / 2);
                response.contentLength = content.size();
            }
            return response;
        });
        startManager(quickRetries(300));
        manager->startDownload(repo, 0);
        // Every try ends early: the download keeps trying, then pauses with its bytes; nothing is placed.
        QTRY_VERIFY(recorder->last(repo) && recorder->last(repo)->isPaused());
        QCOMPARE(recorder->last(repo)->message(), QStringLiteral("Connection lost."));
        QVERIFY(recorder->kinds(repo).startsWith(QStringLiteral("queued downloading paused")));
        QVERIFY(server.requestLog().count(QStringLiteral("GET ") + fileRoute(repo, QStringLiteral("model.gguf"))) >= 2);
        QCOMPARE(blobNames(repo), QStringList{QStringLiteral("cut.larkspan.incomplete")});
        QVERIFY(!isRepoDownloaded(repo));
    }

    void blobNamedBySha256IsChecked_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("linkedEtag");
        QTest::addColumn<bool>("accepted");
        const QByteArray content("the real bytes");
        QTest::newRow("matching") << content << sha256Hex(content) << true;
        QTest::newRow("matching in upper case") << content << sha256Hex(content).toUpper() << true;
        QTest::newRow("other content") << content << sha256Hex("other bytes") << false;
        // Large bodies are hashed on a worker thread while they arrive.
        const QByteArray large = patternedBytes(40 * 1024 * 1024 + 3, 7);
        QByteArray almost = large;
        almost[almost.size() - 2] = char(almost.at(almost.size() - 2) ^ 1);
        QTest::newRow("large, matching") << large << sha256Hex(large) << true;
        QTest::newRow("large, one byte differs near the end") << large << sha256Hex(almost) << false;
    }
    void blobNamedBySha256IsChecked()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, linkedEtag);
        QFETCH(bool, accepted);
        const QString repo = QStringLiteral("hash/") +
                             QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(QLatin1Char(','));
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [linkedEtag](const TestRequest&) {
            return TestResponse::redirect("/cdn/hashed").withHeader("X-Linked-Etag", "\"" + linkedEtag + "\"");
        });
        server.route(QStringLiteral("/cdn/hashed"),
                     [content](const TestRequest& request) { return TestResponse::file(content, request, "\"x\""); });
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        if (accepted) {
            QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
            QCOMPARE(blobNames(repo), QStringList{QString::fromLatin1(linkedEtag)});
        } else {
            QCOMPARE(recorder->last(repo)->message(), QStringLiteral("Downloaded file is corrupt."));
            QCOMPARE(blobNames(repo), QStringList());
            QVERIFY(!QFileInfo::exists(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha +
                                       QStringLiteral("/model.gguf")));
        }
        QCOMPARE(leftovers(repo), QStringList());
    }

    // Answers that would put wrong bytes under a file's name fail the file and place nothing.
    void faultyAnswersPlaceNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        const QString wrongRange = QStringLiteral("The server did not send the requested part of the file.");
        QTest::newRow("206 ending before the file's end") << "short range" << wrongRange;
        QTest::newRow("206 with numbers past any file") << "huge range" << wrongRange;
        QTest::newRow("gzip body despite identity")
            << "gzip"
            << "The server sent the file compressed (gzip), which cannot be stored as the file itself.";
        QTest::newRow("gzip transfer coding") << "gzip coded"
                                              << "The server sent its answer in a transfer coding that cannot be "
                                                 "read (gzip).";
        QTest::newRow("git blob id of other bytes") << "other bytes"
                                                    << "Downloaded file is corrupt.";
        QTest::newRow("git blob id, no length announced") << "chunked other bytes"
                                                          << "Downloaded file is corrupt.";
    }
    void faultyAnswersPlaceNothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        const QString repo = QStringLiteral("faults/") + QString(fault).replace(' ', '-');
        const QByteArray content = patternedBytes(200 * 1024, 24);
        const QByteArray etag = "\"" + gitBlobId(content) + "\"";
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [content, etag, fault](const TestRequest&) {
            TestResponse response;
            response.withHeader("ETag", etag);
            response.body = content;
            if (fault == QLatin1String("short range")) {
                response.status = 206;
                response.body = content.left(32868);
                response.withHeader("Content-Range", "bytes 0-32867/" + QByteArray::number(content.size()));
            } else if (fault == QLatin1String("huge range")) {
                response.status = 206;
                response.withHeader("Content-Range", "bytes 0-99999999999999999999/5");
            } else if (fault == QLatin1String("gzip")) {
                response.withHeader("Content-Encoding", "gzip");
                response.body = qCompress(content);
            } else if (fault == QLatin1String("gzip coded")) {
                // Framed by the end of the connection: the coding is not chunked.
                response.withHeader("Transfer-Encoding", "gzip");
                response.body = qCompress(content);
                response.contentLength = -1;
            } else {
                response.body[1000] = char(response.body[1000] ^ 1);
                if (fault.startsWith(QLatin1String("chunked")))
                    response.contentLength = -1;
            }
            return response;
        });
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        QCOMPARE(recorder->last(repo)->message(), message);
        QCOMPARE(blobNames(repo), QStringList());
        QVERIFY(!isRepoDownloaded(repo));
        QCOMPARE(leftovers(repo), QStringList());
    }

    // Two files of the same bytes (a tokenizer in two folders) are one blob: one file fetches it, the
    // other waits and is then linked to it, through a pause and a resume. Neither ever writes the
    // other's partial file.
    void sameBytesUnderTwoNamesFetchedOnce()
    {
        const QString repo = QStringLiteral("twins/repo");
        const QByteArray content = patternedBytes(256 * 1024, 40);
        const QByteArray hash = sha256Hex(content);
        const QStringList names{QStringLiteral("a/tokenizer.bin"), QStringLiteral("b/tokenizer.bin")};
        serveListing(server, repo, names);
        for (const QString& name : names) {
            server.route(fileRoute(repo, name), [hash](const TestRequest&) {
                return TestResponse::redirect("/cdn/twins").withHeader("X-Linked-Etag", "\"" + hash + "\"");
            });
        }
        server.route(QStringLiteral("/cdn/twins"), [content, hash](const TestRequest& request) {
            return servedFile(content, request, "\"" + hash + "\"", {});
        });
        manager->startDownload(repo, 2 * content.size());
        QTRY_VERIFY(recorder->last(repo) && recorder->last(repo)->bytesDownloaded() >= 64 * 1024);
        manager->pauseDownload(repo);
        QTest::qWait(30);
        manager->resumeDownload(repo);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(blobNames(repo), QStringList{QString::fromLatin1(hash)});
        for (const QString& name : names)
            QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QLatin1Char('/') + name),
                     content);
        // One file's bytes, and what was in flight at the pause and when the second file's answer was
        // dropped: never the file twice.
        QVERIFY2(server.bodyBytesSent() <= content.size() + 6 * 8 * 1024,
                 qPrintable(QString::number(server.bodyBytesSent())));
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A link planted under a partial file's name is never followed: the download writes its own file
    // and the link's target keeps its bytes.
    void plantedLinkIsNotFollowed()
    {
        const QString repo = QStringLiteral("planted/link");
        const QByteArray content = patternedBytes(64 * 1024, 41);
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        server.route(fileRoute(repo, QStringLiteral("model.gguf")),
                     [content](const TestRequest& request) { return TestResponse::file(content, request, "\"pl\""); });
        const QString victim = home.path() + QStringLiteral("/victim.txt");
        QVERIFY(writeFile(victim, "precious"));
        const QString blobs = repoDirectory(repo) + QStringLiteral("/blobs");
        QVERIFY(QDir().mkpath(blobs));
        QVERIFY(QFile::link(victim, blobs + QStringLiteral("/pl.larkspan.incomplete")));
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(victim), QByteArray("precious"));
        QCOMPARE(readFile(blobs + QStringLiteral("/pl")), content);
        QVERIFY(!QFileInfo(blobs + QStringLiteral("/pl")).isSymLink());
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A file system that takes no more bytes reports itself, is not retried, and leaves nothing
    // behind. (The partial file is never opened through a link, so the file size limit stands in for a
    // full device: its write error reaches the same path as ENOSPC.)
    void fullDiskSaysSo()
    {
        const QString repo = QStringLiteral("full/disk");
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [](const TestRequest& request) {
            return TestResponse::file(patternedBytes(64 * 1024, 25), request, "\"full\"");
        });
        struct rlimit before {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = before;
        limited.rlim_cur = 16 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(recorder->last(repo)->message(), QStringLiteral("File too large"));
        QCOMPARE(blobNames(repo), QStringList());
        QVERIFY(!isRepoDownloaded(repo));
        QCOMPARE(leftovers(repo), QStringList());
    }

    void redirectsAreLimited_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<QByteArray>("finalLocation");
        QTest::addColumn<QString>("message");   // empty: completes
        QTest::newRow("20 redirects") << 20 << QByteArray() << QString();
        QTest::newRow("21 redirects") << 21 << QByteArray() << "Too many redirects.";
        QTest::newRow("to a file URL") << 1 << QByteArray("file:///etc/passwd")
                                       << "The server redirected the download to an unsupported address.";
    }
    void redirectsAreLimited()
    {
        QFETCH(int, hops);
        QFETCH(QByteArray, finalLocation);
        QFETCH(QString, message);
        const QString repo = QStringLiteral("hops/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString prefix = QStringLiteral("/hop-") + QString(repo).replace('/', '-') + QStringLiteral("-");
        serveListing(server, repo, {QStringLiteral("f.bin")});
        server.route(fileRoute(repo, QStringLiteral("f.bin")),
                     [prefix](const TestRequest&) { return TestResponse::redirect(prefix.toLatin1() + "1"); });
        for (int hop = 1; hop < hops; ++hop) {
            server.route(prefix + QString::number(hop), [prefix, hop](const TestRequest&) {
                return TestResponse::redirect(prefix.toLatin1() + QByteArray::number(hop + 1));
            });
        }
        server.route(prefix + QString::number(hops), [finalLocation](const TestRequest& request) {
            if (!finalLocation.isEmpty())
                return TestResponse::redirect(finalLocation);
            return TestResponse::file("end", request, "\"end\"");
        });
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repo));
        if (message.isEmpty())
            QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        else
            QCOMPARE(recorder->last(repo)->message(), message);
    }

    void stalledTransferTimesOut()
    {
        const QString repo = QStringLiteral("stall/repo");
        serveListing(server, repo, {QStringLiteral("f.bin")});
        server.route(fileRoute(repo, QStringLiteral("f.bin")), [](const TestRequest&) {
            TestResponse response;
            response.stall = true;
            return response;
        });
        DownloadTuning tuning = quickRetries(600);
        tuning.idleTimeoutMs = 200;
        tuning.wholeTimeoutMs = 60'000;
        startManager(tuning);
        manager->startDownload(repo, 0);
        // Each request times out and is tried again, until the window ends: then paused, not failed.
        QTRY_VERIFY(recorder->last(repo) && recorder->last(repo)->isPaused());
        QCOMPARE(recorder->last(repo)->message(), QStringLiteral("Connection lost."));
        QVERIFY(server.requestLog().count(QStringLiteral("GET ") + fileRoute(repo, QStringLiteral("f.bin"))) >= 2);
        QCOMPARE(blobNames(repo), QStringList());
    }

    // A file the network breaks off keeps its bytes and is asked for again, from where it stopped, until
    // it completes: never sent twice.
    void networkFaultsAreRiddenOut_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("connections refused for a while") << "refuse";
        QTest::newRow("connection closed mid-body") << "cut";
        QTest::newRow("connection reset mid-body") << "reset";
        QTest::newRow("no answer") << "stall";
        QTest::newRow("503") << "503";
        QTest::newRow("429 with Retry-After") << "429";
    }
    void networkFaultsAreRiddenOut()
    {
        QFETCH(QString, fault);
        const QString repo = QStringLiteral("flaky/") + fault;
        const QByteArray content = patternedBytes(256 * 1024, 42);
        constexpr qint64 piece = 64 * 1024;
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        auto calls = std::make_shared<std::atomic<int>>(0);
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [content, fault,
                                                                     calls](const TestRequest& request) {
            TestResponse response = TestResponse::file(content, request, "\"flaky\"");
            if (calls->fetch_add(1) > 0)
                return response;
            if (fault == QLatin1String("refuse") || fault == QLatin1String("cut") || fault == QLatin1String("reset")) {
                response.cutAfter = content.size() / 2;
                response.reset = fault == QLatin1String("reset");
                response.chunkSize = 16 * 1024;
                response.chunkIntervalMs = 20;
            } else if (fault == QLatin1String("stall")) {
                response.stall = true;
            } else if (fault == QLatin1String("503")) {
                response = TestResponse::text("busy", 503);
            } else {
                response = TestResponse::text("slow down", 429).withHeader("Retry-After", "1");
            }
            return response;
        });
        DownloadTuning tuning = quickRetries(20'000);
        tuning.idleTimeoutMs = 300;
        startManager(tuning);
        QElapsedTimer clock;
        clock.start();
        manager->startDownload(repo, content.size());
        if (fault == QLatin1String("refuse")) {
            QTRY_VERIFY(recorder->last(repo) && recorder->last(repo)->bytesDownloaded() >= 16 * 1024);
            server.refuseConnections();
            QTest::qWait(700);
            QVERIFY(!recorder->ended(repo));
            QVERIFY(server.acceptConnections());
        }
        QTRY_VERIFY_WITH_TIMEOUT(recorder->ended(repo), 15'000);
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/model.gguf")),
                 content);
        QVERIFY2(server.bodyBytesSent() <= content.size() + piece, qPrintable(QString::number(server.bodyBytesSent())));
        bool noted = false;
        for (const DownloadState& state : recorder->states(repo))
            noted |=
                state.isDownloading() && state.message().startsWith(QStringLiteral("Connection lost — retrying in "));
        QVERIFY(noted);
        if (fault == QLatin1String("429"))
            QVERIFY2(clock.elapsed() >= 950, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A file larger than one answer may be (the bridge refuses one over its limit with 400) is fetched
    // in ranges no larger than that, from its first byte, and arrives whole and checked.
    void fileAboveTheSingleAnswerLimitComesInRanges()
    {
        const QString repo = QStringLiteral("huge/model");
        const QByteArray content = patternedBytes(200 * 1024 + 17, 61);
        const QByteArray hash = sha256Hex(content);
        constexpr qint64 limit = 64 * 1024;
        serveListing(server, repo, {QStringLiteral("model.gguf")}, sha,
                     {{QStringLiteral("model.gguf"), content.size()}});
        const QString bridge = QStringLiteral("/xet-bridge-us/") + QString::fromLatin1(hash);
        server.route(fileRoute(repo, QStringLiteral("model.gguf")),
                     [bridge, hash, size = content.size()](const TestRequest&) {
                         return TestResponse::redirect(bridge.toLatin1())
                             .withHeader("X-Linked-Etag", '"' + hash + '"')
                             .withHeader("X-Linked-Size", QByteArray::number(size));
                     });
        server.route(bridge, [content, hash, limit](const TestRequest& request) {
            static const QRegularExpression bounded(QStringLiteral("^bytes=(\\d+)-(\\d+)$"));
            const QRegularExpressionMatch match = bounded.match(QString::fromLatin1(request.header("range")));
            if (!match.hasMatch() || match.captured(2).toLongLong() - match.captured(1).toLongLong() + 1 > limit)
                return TestResponse::text({}, 400);
            return TestResponse::file(content, request, '"' + hash + '"');
        });
        DownloadTuning tuning;
        tuning.singleAnswerLimit = limit;
        startManager(tuning);
        manager->startDownload(repo, content.size());
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/model.gguf")),
                 content);
        QStringList ranges;
        for (const TestRequest& request : server.requests()) {
            if (request.path == bridge)
                ranges.append(QString::fromLatin1(request.header("range")));
        }
        QCOMPARE(ranges,
                 (QStringList{"bytes=0-65535", "bytes=65536-131071", "bytes=131072-196607", "bytes=196608-204816"}));
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A body without a length (chunked, or ended by the close) may bring no more than the size the
    // file list and the redirect announced: its first byte past that fails the file, and the partial
    // file is gone.
    void bodyPastTheAnnouncedSizeFails_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("chunked") << true;
        QTest::newRow("ended by the close") << false;
    }
    void bodyPastTheAnnouncedSizeFails()
    {
        QFETCH(bool, chunked);
        const QString repo = QStringLiteral("long/") + (chunked ? QStringLiteral("chunked") : QStringLiteral("close"));
        const QByteArray content = patternedBytes(100 * 1000, 62);
        const QByteArray hash = sha256Hex(content);
        serveListing(server, repo, {QStringLiteral("model.gguf")}, sha,
                     {{QStringLiteral("model.gguf"), content.size()}});
        const QString bridge = QStringLiteral("/xet-bridge-us/") + QString::fromLatin1(hash);
        server.route(fileRoute(repo, QStringLiteral("model.gguf")),
                     [bridge, hash, size = content.size()](const TestRequest&) {
                         return TestResponse::redirect(bridge.toLatin1())
                             .withHeader("X-Linked-Etag", '"' + hash + '"')
                             .withHeader("X-Linked-Size", QByteArray::number(size));
                     });
        // The file, then 16 MiB more.
        const QByteArray endless = content + patternedBytes(16 * 1024 * 1024, 63);
        server.route(bridge, [endless, chunked](const TestRequest&) {
            TestResponse response;
            response.contentLength = -1;
            if (chunked) {
                response.body = chunkedBody(endless, 64 * 1024);
                response.withHeader("Transfer-Encoding", "chunked");
            } else {
                response.body = endless;
            }
            return response;
        });
        startManager();
        manager->startDownload(repo, content.size());
        QTRY_VERIFY(recorder->ended(repo));
        QCOMPARE(recorder->last(repo)->message(), QStringLiteral("The server sent more bytes than the file holds."));
        QCOMPARE(leftovers(repo), QStringList());
        QVERIFY(!isRepoDownloaded(repo));
    }

    // The hub says how long a spent bucket waits (RateLimit's t when r=0) on every answer, and may name
    // a Retry-After in seconds or as an HTTP date: the next try waits that long, never less than a second.
    void rateLimitedFileWaitsWhatTheHubSays_data()
    {
        QTest::addColumn<QByteArray>("rateLimit");
        QTest::addColumn<QByteArray>("retryAfter");   // "+N": an HTTP date N seconds from now
        QTest::addColumn<QStringList>("notes");   // the note the row shows before the next try, any of these
        QTest::newRow("RateLimit t=3") << QByteArray(R"("resolvers";r=0;t=3)") << QByteArray()
                                       << QStringList{"Connection lost — retrying in 3 s"};
        QTest::newRow("RateLimit before Retry-After") << QByteArray(R"("resolvers";r=0;t=3)") << QByteArray("1")
                                                      << QStringList{"Connection lost — retrying in 3 s"};
        QTest::newRow("Retry-After as an HTTP date")
            << QByteArray(R"("resolvers";r=2999;t=257)") << QByteArray("+4")
            << QStringList{"Connection lost — retrying in 3 s", "Connection lost — retrying in 4 s"};
        QTest::newRow("Retry-After 0 waits a second") << QByteArray(R"("resolvers";r=2999;t=257)") << QByteArray("0")
                                                      << QStringList{"Connection lost — retrying in 1 s"};
    }
    void rateLimitedFileWaitsWhatTheHubSays()
    {
        QFETCH(QByteArray, rateLimit);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QStringList, notes);
        const QString repo =
            QStringLiteral("limited/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        if (retryAfter.startsWith('+')) {
            const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(retryAfter.mid(1).toInt());
            retryAfter = QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
        }
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [rateLimit, retryAfter](const TestRequest&) {
            TestResponse response =
                TestResponse::text(R"({"error":"We had to rate limit your IP (…). …","retryAfter":48})", 429)
                    .withHeader("RateLimit", rateLimit)
                    .withHeader("RateLimit-Policy", R"("fixed window";"resolvers";q=3000;w=300)");
            if (!retryAfter.isEmpty())
                response.withHeader("Retry-After", retryAfter);
            return response;
        });
        startManager(quickRetries(20'000));
        manager->startDownload(repo, 1000);
        const auto noted = [this, &repo]() -> QString {
            for (const DownloadState& state : recorder->states(repo)) {
                if (state.isDownloading() && state.message().startsWith(QStringLiteral("Connection lost")))
                    return state.message();
            }
            return {};
        };
        QTRY_VERIFY(!noted().isEmpty());
        QVERIFY2(notes.contains(noted()), qPrintable(noted()));
        manager->pauseDownload(repo);
    }

    // When the network stays away for the whole window, the download pauses with its bytes; a click
    // continues it where it stopped.
    void lostNetworkPausesAndResumes()
    {
        const QString repo = QStringLiteral("flaky/away");
        const QByteArray content = patternedBytes(256 * 1024, 43);
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        // The first answer breaks off halfway; the server is then unavailable until it is back.
        auto back = std::make_shared<std::atomic<bool>>(false);
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [content, back](const TestRequest& request) {
            if (!request.header("range").isEmpty() && !back->load())
                return TestResponse::text({}, 503);
            TestResponse response = TestResponse::file(content, request, "\"away\"");
            response.cutAfter = request.header("range").isEmpty() ? content.size() / 2 : -1;
            // Paced, so the answer is read before the cut: a close before that makes Qt send the GET again.
            response.chunkSize = 16 * 1024;
            response.chunkIntervalMs = 5;
            return response;
        });
        startManager(quickRetries(400));
        manager->startDownload(repo, content.size());
        QTRY_VERIFY(recorder->last(repo) && recorder->last(repo)->isPaused());
        const DownloadState paused = *recorder->last(repo);
        QCOMPARE(paused.message(), QStringLiteral("Connection lost."));
        QCOMPARE(paused.bytesDownloaded(), qint64(content.size() / 2));
        QVERIFY(QFileInfo::exists(repoDirectory(repo) + QStringLiteral("/blobs/away.larkspan.incomplete")));
        QVERIFY(!leftovers(repo).isEmpty());   // the state file stays for a restart
        back->store(true);
        manager->resumeDownload(repo);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        // The file once, and the hub's detail answer.
        QVERIFY2(server.bodyBytesSent() <= content.size() + 1024, qPrintable(QString::number(server.bodyBytesSent())));
        QCOMPARE(leftovers(repo), QStringList());
    }

    // A proxy that refuses the file server (or a certificate that is not trusted) will refuse again:
    // the download pauses at once with that reason and every byte kept, instead of being retried as
    // a lost connection for the whole window; once the route is mended a click continues it.
    void refusedRoutePausesWithItsReason()
    {
        const QString repo = QStringLiteral("proxied/refused");
        const QByteArray content = patternedBytes(256 * 1024, 44);
        serveListing(server, repo, {QStringLiteral("model.gguf")});
        auto mended = std::make_shared<std::atomic<bool>>(false);
        server.route(fileRoute(repo, QStringLiteral("model.gguf")), [content, mended](const TestRequest& request) {
            // The rest of the file lives on a file server elsewhere, asked through the proxy.
            if (!request.header("range").isEmpty() && !mended->load())
                return TestResponse::redirect("http://cdn.example/blob");
            TestResponse response = TestResponse::file(content, request, "\"refused\"");
            response.cutAfter = request.header("range").isEmpty() ? content.size() / 2 : -1;
            response.chunkSize = 16 * 1024;
            response.chunkIntervalMs = 5;
            return response;
        });
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        int proxyRequests = 0;
        connect(&proxy, &QTcpServer::newConnection, this, [&proxy, &proxyRequests] {
            while (QTcpSocket* peer = proxy.nextPendingConnection()) {
                connect(peer, &QTcpSocket::readyRead, peer, [peer, &proxyRequests] {
                    if (!peer->readAll().contains("\r\n\r\n"))
                        return;
                    ++proxyRequests;
                    peer->write("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
                });
            }
        });
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
        startManager(quickRetries(20'000));
        manager->startDownload(repo, content.size());
        QTRY_VERIFY_WITH_TIMEOUT(recorder->last(repo) && recorder->last(repo)->isPaused(), 10'000);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        const DownloadState paused = *recorder->last(repo);
        QCOMPARE(paused.message(), QStringLiteral("The proxy refused to ask cdn.example: it asks for a user name and "
                                                  "password (HTTP 407)."));
        QCOMPARE(paused.bytesDownloaded(), qint64(content.size() / 2));
        QCOMPARE(proxyRequests, 1);
        QVERIFY(QFileInfo::exists(repoDirectory(repo) + QStringLiteral("/blobs/refused.larkspan.incomplete")));
        // Not tried again: the proxy heard the one request.
        QTest::qWait(300);
        QCOMPARE(proxyRequests, 1);
        QVERIFY(recorder->last(repo)->isPaused());

        mended->store(true);
        manager->resumeDownload(repo);
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/model.gguf")),
                 content);
        QVERIFY2(server.bodyBytesSent() <= content.size() + 1024, qPrintable(QString::number(server.bodyBytesSent())));
    }

    void twoRepositoriesAtOnce()
    {
        const QStringList repos{QStringLiteral("both/first"), QStringLiteral("both/second")};
        QList<QByteArray> contents;
        for (int i = 0; i < repos.size(); ++i) {
            const QByteArray content = patternedBytes(96 * 1024, 10 + i);
            contents.append(content);
            serveListing(server, repos[i], {QStringLiteral("m.bin")});
            server.route(fileRoute(repos[i], QStringLiteral("m.bin")), [content, i](const TestRequest& request) {
                TestResponse response = TestResponse::file(content, request, "\"both" + QByteArray::number(i) + "\"");
                response.chunkSize = 8 * 1024;
                response.chunkIntervalMs = 5;
                return response;
            });
        }
        for (const QString& repo : repos)
            manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->ended(repos[0]) && recorder->ended(repos[1]));
        // Both were transferring at the same time: each had posted progress before either finished.
        qsizetype firstEnd = recorder->posts.size();
        for (qsizetype i = 0; i < recorder->posts.size(); ++i) {
            if (recorder->posts[i].second.isCompleted()) {
                firstEnd = i;
                break;
            }
        }
        for (const QString& repo : repos) {
            bool progressed = false;
            for (qsizetype i = 0; i < firstEnd; ++i)
                progressed |= recorder->posts[i].first == repo && recorder->posts[i].second.bytesDownloaded() > 0;
            QVERIFY(progressed);
        }
        for (int i = 0; i < repos.size(); ++i) {
            QVERIFY2(recorder->last(repos[i])->isCompleted(), qPrintable(recorder->last(repos[i])->message()));
            QCOMPARE(readFile(repoDirectory(repos[i]) + QStringLiteral("/blobs/both") + QString::number(i)),
                     contents[i]);
        }
    }

    // What the hub's own client leaves after fetching one file of a repository (its config, say):
    // refs/main written before the file, the file's blob and link, a note of a file the commit lacks,
    // its tree listing, a lock, the cache tag and another download's partial file. That is not a
    // downloaded repository: a download lists the files, keeps the one that is there and fetches the
    // rest, and leaves every other file of that client as it was. Once all are there, a start asks
    // only for the list.
    void refsMainWithOneFileIsNotDownloaded()
    {
        const QString repo = QStringLiteral("python/one-file");
        const QByteArray config("{\"model_type\": \"llama\"}");
        const QByteArray weights = patternedBytes(48 * 1024, 41);
        const QByteArray configBlob = gitBlobId(config);
        const QString folder = repoDirectory(repo);
        QVERIFY(prepareRepoDirectory(repo, sha));
        QVERIFY(writeMainRef(repo, sha));
        QVERIFY(writeFile(folder + QStringLiteral("/blobs/") + configBlob, config));
        QVERIFY(linkSnapshotFile(repo, sha, QStringLiteral("config.json"), QString::fromLatin1(configBlob)));
        const QString hub = hubCacheRoot();
        const QMap<QString, QByteArray> others{
            {folder + QStringLiteral("/.no_exist/") + sha + QStringLiteral("/generation_config.json"), QByteArray()},
            {folder + QStringLiteral("/trees/") + sha + QStringLiteral(".json"), QByteArray("{\"format_version\":1}")},
            {hub + QStringLiteral("/.locks/models--python--one-file/") + sha256Hex(weights) + QStringLiteral(".lock"),
             QByteArray()},
            {hub + QStringLiteral("/CACHEDIR.TAG"), QByteArray("Signature: 8a477f597d28d172789f06886806bc55\n")},
            {folder + QStringLiteral("/blobs/") + sha256Hex("other") + QStringLiteral(".0badc0de.incomplete"),
             QByteArray("partial")},
        };
        for (auto it = others.cbegin(); it != others.cend(); ++it) {
            QVERIFY(QDir().mkpath(QFileInfo(it.key()).path()));
            QVERIFY(writeFile(it.key(), it.value()));
        }
        serveHubRepo(server, repo, sha,
                     {{QStringLiteral("config.json"), config, false}, {QStringLiteral("model.bin"), weights, true}});

        manager->startDownload(repo, 0);
        QCOMPARE(recorder->kinds(repo), QStringLiteral("queued"));
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(resolvedHubFiles(server, repo, sha), QStringList{QStringLiteral("model.bin")});
        const QString snapshot = folder + QStringLiteral("/snapshots/") + sha;
        QCOMPARE(readFile(snapshot + QStringLiteral("/config.json")), config);
        QCOMPARE(readFile(snapshot + QStringLiteral("/model.bin")), weights);
        for (auto it = others.cbegin(); it != others.cend(); ++it)
            QCOMPARE(readFile(it.key()), it.value());

        server.clearLog();
        manager->startDownload(repo, 0);
        QTRY_VERIFY(recorder->last(repo)->isCompleted());
        QCOMPARE(resolvedHubFiles(server, repo, sha), QStringList());
        QCOMPARE(server.requestLog().size(), 2);   // the detail and the tree
        QVERIFY(!manager->state(repo));
    }

    // A repository of 3 001 files whose detail lists only the first 1 000 (the hub cuts "siblings"
    // short): every file of the tree is downloaded, and only then does it complete.
    void everyFileOfTheTreeIsDownloaded()
    {
        const QString repo = QStringLiteral("large/3001-files");
        QList<HubRepoFile> files;
        for (int i = 0; i < 3001; ++i)
            files.append({QStringLiteral("data/shard-%1.json").arg(i, 4, 10, QLatin1Char('0')),
                          QByteArray::number(i) + '\n', false});
        serveHubRepo(server, repo, sha, files);
        QJsonArray siblings;
        for (int i = 0; i < 1000; ++i)
            siblings.append(QJsonObject{{QStringLiteral("rfilename"), files[i].path}});
        server.routeJson(QStringLiteral("/api/models/") + repo,
                         QJsonDocument(QJsonObject{{QStringLiteral("id"), repo},
                                                   {QStringLiteral("sha"), sha},
                                                   {QStringLiteral("siblings"), siblings}})
                             .toJson(QJsonDocument::Compact));
        manager->startDownload(repo, 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->ended(repo), 120000);
        QVERIFY2(recorder->last(repo)->isCompleted(), qPrintable(recorder->last(repo)->message()));
        QCOMPARE(resolvedHubFiles(server, repo, sha).size(), 3001);
        const QString snapshot = repoDirectory(repo) + QStringLiteral("/snapshots/") + sha + QStringLiteral("/data");
        QCOMPARE(QDir(snapshot).entryList(QDir::Files | QDir::System).size(), 3001);
        QCOMPARE(readFile(snapshot + QStringLiteral("/shard-3000.json")), QByteArray("3000\n"));
        QVERIFY(isRepoDownloaded(repo));
    }

    // The signal carries the repository and its state to a spy and, by the event loop, to a queued
    // receiver.
    void stateChangedReachesSpiesAndQueuedReceivers()
    {
        // A selection whose file is in the snapshot completes at once.
        const QString repo = QStringLiteral("done/observed");
        QVERIFY(prepareRepoDirectory(repo, sha));
        QVERIFY(writeMainRef(repo, sha));
        QVERIFY(writeFile(repoDirectory(repo) + QStringLiteral("/blobs/b0"), "kept"));
        QVERIFY(linkSnapshotFile(repo, sha, QStringLiteral("a.txt"), QStringLiteral("b0")));
        QSignalSpy spy(manager.get(), &DownloadManager::stateChanged);
        QObject receiver;
        QList<DownloadState> queued;
        connect(
            manager.get(), &DownloadManager::stateChanged, &receiver,
            [&queued](const QString&, const DownloadState& state) { queued.append(state); }, Qt::QueuedConnection);
        manager->startDownload(repo, 0, DownloadSelection{QStringList{QStringLiteral("a.txt")}});
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].toString(), repo);
        QVERIFY(spy[0][1].value<DownloadState>().isCompleted());
        QVERIFY(queued.isEmpty());
        QTRY_COMPARE(queued.size(), 1);
        QVERIFY(queued[0].isCompleted());
    }

    void secondStartIsIgnored()
    {
        const QString repo = QStringLiteral("twice/repo");
        serveListing(server, repo, {QStringLiteral("a.txt")});
        server.route(fileRoute(repo, QStringLiteral("a.txt")),
                     [](const TestRequest& request) { return TestResponse::file("once", request, "\"once\""); });
        manager->startDownload(repo, 0);
        manager->startDownload(repo, 0);
        QCOMPARE(recorder->states(repo).size(), 1);
        QVERIFY(recorder->last(repo)->isQueued());
        QTRY_VERIFY(recorder->ended(repo));
        QVERIFY(recorder->last(repo)->isCompleted());
        QCOMPARE(server.requestLog().count(QStringLiteral("GET /api/models/") + repo), 1);
    }

    void unsafeRepoIDsFailAtOnce_data()
    {
        // These ids differ from valid ones by what they contain or lack, and each must be refused
        // before it becomes part of a path or an address.
        QTest::addColumn<QString>("repoID");
        // The NUL is added as a QChar because in a plain literal it would end the string.
        const QChar nul(0);
        // Cut at the NUL, the first would find the complete acme/y and the second would download
        // into models--acme--z.
        QTest::newRow("NUL after a complete repository") << QString(QStringLiteral("acme/y") + nul + "evil");
        QTest::newRow("NUL after a new repository") << QString(QStringLiteral("acme/z") + nul + "evil");
        // The character is ESC, followed by what a terminal reads as a command to clear the
        // screen.
        QTest::newRow("control character") << QStringLiteral("acme/z\u001b[2J");
        QTest::newRow("backslash") << QStringLiteral("acme\\z");
        QTest::newRow("dot-dot part") << QStringLiteral("acme/../z");
        QTest::newRow("empty part") << QStringLiteral("acme//z");
        QTest::newRow("empty") << QString();
    }

    void unsafeRepoIDsFailAtOnce()
    {
        QFETCH(QString, repoID);
        const QString cache = hubCacheRoot();
        QDir(cache).removeRecursively();
        QVERIFY(prepareRepoDirectory(QStringLiteral("acme/y"), sha));
        QVERIFY(writeMainRef(QStringLiteral("acme/y"), sha));
        // A hub that would serve the id as asked.
        serveListing(server, repoID, {QStringLiteral("a.txt")});
        server.route(fileRoute(repoID, QStringLiteral("a.txt")),
                     [](const TestRequest& request) { return TestResponse::file("evil", request, "\"e\""); });
        const QStringList before = QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        manager->startDownload(repoID, 10);
        QCOMPARE(recorder->kinds(repoID), QStringLiteral("failed"));
        QVERIFY2(recorder->last(repoID)->message().contains(QStringLiteral("repository id")),
                 qPrintable(recorder->last(repoID)->message()));
        QVERIFY(!manager->state(repoID));
        QTest::qWait(50);
        QCOMPARE(server.requestLog(), QStringList());
        QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        QCOMPARE(readFile(repoDirectory(QStringLiteral("acme/y")) + QStringLiteral("/refs/main")), sha.toUtf8());
    }

    void pauseAndResumeWithoutRecordDoNothing()
    {
        // Calls for an unknown repository can happen in practice, such as a click that arrives
        // just after the download has ended. They must neither fail nor post a state.
        manager->pauseDownload(QStringLiteral("nobody/here"));
        manager->resumeDownload(QStringLiteral("nobody/here"));
        QCOMPARE(recorder->posts.size(), 0);
    }

private:
    // A repository of two files: config.json served directly (its git blob id as entity tag) and
    // model.gguf behind the hub's redirect to cdnPath, named by its SHA-256 and size.
    void routeConfigAndWeights(const QString& repo, const QByteArray& config, const QByteArray& weights,
                               const QString& cdnPath)
    {
        const QByteArray weightsName = sha256Hex(weights);
        serveListing(server, repo, {QStringLiteral("config.json"), QStringLiteral("model.gguf")});
        server.route(fileRoute(repo, QStringLiteral("config.json")), [config](const TestRequest& request) {
            return TestResponse::file(config, request, "\"" + gitBlobId(config) + "\"");
        });
        server.route(fileRoute(repo, QStringLiteral("model.gguf")),
                     [cdnPath, weightsName, weights](const TestRequest&) {
                         return TestResponse::redirect(cdnPath.toLatin1())
                             .withHeader("X-Linked-Etag", "\"" + weightsName + "\"")
                             .withHeader("X-Linked-Size", QByteArray::number(weights.size()));
                     });
        server.route(cdnPath,
                     [weights](const TestRequest& request) { return TestResponse::file(weights, request, "\"w\""); });
    }

    // Tries again quickly, and gives up after windowMs.
    static DownloadTuning quickRetries(int windowMs)
    {
        // The first wait is 20 ms and none is longer than 100 ms, so even a window of 300 ms has
        // room for several tries. All other values stay at their defaults; tests that need a
        // shorter idle limit set it on the result.
        DownloadTuning tuning;
        tuning.retryFirstDelayMs = 20;
        tuning.retryDelayMaxMs = 100;
        tuning.retryWindowMs = windowMs;
        return tuning;
    }

    // A new manager, as the app makes at its start, with a recorder of what it reports.
    void startManager(const DownloadTuning& tuning = {})
    {
        // When this is called in mid-test, the old manager is destroyed by the assignment while
        // its recorder is still there. The new recorder can only be made afterwards, as it is tied
        // to the new manager, and it starts without any posts.
        manager = std::make_unique<DownloadManager>(tuning);
        recorder = std::make_unique<DownloadRecorder>(*manager);
    }

    // Members are destroyed in reverse order, so the folder and the server outlast the manager
    // that writes to the one and talks to the other.
    QTemporaryDir home;
    TestHttpServer server;
    std::unique_ptr<DownloadManager> manager;
    std::unique_ptr<DownloadRecorder> recorder;
};

// The application object it creates runs without a display and provides the event loop that the
// network code and the QTRY macros depend on.
QTEST_GUILESS_MAIN(TestDownloadManager)
#include "test_download_manager.moc"
