#include "download/Download.h"
#include "download/DownloadChoices.h"
#include "download/DownloadJournal.h"

#include "catalogue/HubCacheLayout.h"
#include "catalogue/LocalScanners.h"
#include "catalogue/StoreRoots.h"
#include "support/DownloadTestHome.h"
#include "support/HubRepoFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString sha = QStringLiteral("8e2f4a6c8e0a2c4e6a8c0e2a4c6e8a0c2e4a6c8e");

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void serveRepo(TestHttpServer& server, const QString& repoID, const QList<HubRepoFile>& files)
{
    serveHubRepo(server, repoID, sha, files);
}

QStringList resolvedFiles(const TestHttpServer& server, const QString& repoID)
{
    return resolvedHubFiles(server, repoID, sha);
}

// The files below folder, relative to it, sorted; links count as files.
QStringList filesBelow(const QString& folder)
{
    QStringList found;
    QDir root(folder);
    const auto walk = [&](const auto& self, const QString& path) -> void {
        const QFileInfoList entries =
            QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir() && !entry.isSymLink())
                self(self, entry.filePath());
            else
                found.append(root.relativeFilePath(entry.filePath()));
        }
    };
    walk(walk, folder);
    found.sort();
    return found;
}

// The last download state a manager reported for each repository.
class LastStates : public QObject {
public:
    explicit LastStates(DownloadManager& manager)
    {
        connect(&manager, &DownloadManager::stateChanged, this,
                [this](const QString& repoID, const DownloadState& state) { last.insert(repoID, state); });
    }
    bool ended(const QString& repoID) const
    {
        const DownloadState state = last.value(repoID);
        return state.isCompleted() || state.isFailed();
    }
    QHash<QString, DownloadState> last;
};

// The repository of the tests below: two quantisations that share the README and config, and a
// vision projector; the GGUF files are LFS files, as on the hub.
const QList<HubRepoFile> quantisedRepo{
    {QStringLiteral("README.md"), QByteArray("# Wren 3B\n"), false},
    {QStringLiteral("config.json"), QByteArray("{\"architecture\":\"wren\"}\n"), false},
    {QStringLiteral("wren-3b.Q4_K_M.gguf"), QByteArray(96 * 1024, 'q'), true},
    {QStringLiteral("wren-3b.Q8_0.gguf"), QByteArray(160 * 1024, 'e'), true},
    {QStringLiteral("mmproj-wren-3b-f16.gguf"), QByteArray(24 * 1024, 'm'), true},
};

}   // namespace

Q_DECLARE_METATYPE(DownloadDestination)
Q_DECLARE_METATYPE(DownloadSelection)

class TestDownloadSelection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(useDownloadTestHome(home.path(), server));
        QCOMPARE(lmStudioRoot(), home.path() + QStringLiteral("/.lmstudio/models"));
    }

    void init()
    {
        server.clearLog();
        manager = std::make_unique<DownloadManager>();
        states = std::make_unique<LastStates>(*manager);
    }

    void cleanup()
    {
        manager.reset();
        states.reset();
        QTest::qWait(0);
        QDir(hubCacheRoot()).removeRecursively();
        QDir(lmStudioRoot()).removeRecursively();
    }

    // One quantisation into the hub cache: only its files (with the shared companions and the
    // projector) are fetched and linked, refs/main is written, and the cache scanner lists the
    // repository. A second quantisation then joins the same snapshot, fetching only its own weights.
    void choicesShareOneSnapshot()
    {
        const QString repo = QStringLiteral("acme/Wren-3B-GGUF");
        serveRepo(server, repo, quantisedRepo);
        QList<HFRepoFiles::File> listing;
        for (const HubRepoFile& file : quantisedRepo)
            listing.append({file.path, file.content.size(), std::nullopt, std::nullopt});
        const DownloadChoices choices(listing);
        QCOMPARE(choices.choices().size(), 3);   // Q4_K_M, Q8_0, All files
        const DownloadChoice q4 = choices.choices().at(0);
        const DownloadChoice q8 = choices.choices().at(1);
        QCOMPARE(q4.label, QStringLiteral("Q4_K_M"));
        QCOMPARE(q8.label, QStringLiteral("Q8_0"));

        manager->startDownload(repo, *q4.size, DownloadSelection{q4.files, DownloadDestination::hubCache});
        QTRY_VERIFY(states->ended(repo));
        QVERIFY2(states->last[repo].isCompleted(), qPrintable(states->last[repo].message()));
        QCOMPARE(resolvedFiles(server, repo),
                 (QStringList{"README.md", "config.json", "mmproj-wren-3b-f16.gguf", "wren-3b.Q4_K_M.gguf"}));
        const QString snapshot = repoDirectory(repo) + QStringLiteral("/snapshots/") + sha;
        QCOMPARE(filesBelow(snapshot),
                 (QStringList{"README.md", "config.json", "mmproj-wren-3b-f16.gguf", "wren-3b.Q4_K_M.gguf"}));
        QCOMPARE(readFile(snapshot + QStringLiteral("/wren-3b.Q4_K_M.gguf")), quantisedRepo[2].content);
        QCOMPARE(readFile(repoDirectory(repo) + QStringLiteral("/refs/main")), sha.toUtf8());
        QCOMPARE(QDir(downloadStateFolder()).entryList(QDir::Files), QStringList());

        // The partial snapshot reads back as the repository, with the size of what it holds.
        const QList<ParsedModel> scanned = scanHubCacheModels();
        QCOMPARE(scanned.size(), 1);
        QCOMPARE(scanned.first().publisher() + QLatin1Char('/') + scanned.first().repo(), repo);

        // Asking for the same choice again completes at once, without the hub.
        server.clearLog();
        manager->startDownload(repo, *q4.size, DownloadSelection{q4.files, DownloadDestination::hubCache});
        QVERIFY(states->last[repo].isCompleted());
        QCOMPARE(server.requestLog(), QStringList());

        // refs/main exists, but Q8_0 is not in the snapshot: that is no reason to call it complete.
        manager->startDownload(repo, *q8.size, DownloadSelection{q8.files, DownloadDestination::hubCache});
        QVERIFY(states->last[repo].isQueued());
        QTRY_VERIFY(states->ended(repo));
        QVERIFY2(states->last[repo].isCompleted(), qPrintable(states->last[repo].message()));
        QCOMPARE(resolvedFiles(server, repo), QStringList{"wren-3b.Q8_0.gguf"});
        QCOMPARE(cdnTransfers(server),
                 QStringList{QStringLiteral("/cdn/") + QString::fromLatin1(sha256Hex(quantisedRepo[3].content))});
        QCOMPARE(filesBelow(snapshot), (QStringList{"README.md", "config.json", "mmproj-wren-3b-f16.gguf",
                                                    "wren-3b.Q4_K_M.gguf", "wren-3b.Q8_0.gguf"}));
        QCOMPARE(readFile(snapshot + QStringLiteral("/wren-3b.Q8_0.gguf")), quantisedRepo[3].content);
    }

    // Into LM Studio's folder: the weights arrive under their own names in <publisher>/<repo>, no partial
    // file stays, nothing is written to the hub cache, and the LM Studio scanner lists the model.
    void lmStudioDestinationPlacesNamedFiles()
    {
        const QString repo = QStringLiteral("acme/Wren-3B-GGUF");
        serveRepo(server, repo, quantisedRepo);
        const QStringList weights{QStringLiteral("wren-3b.Q4_K_M.gguf"), QStringLiteral("mmproj-wren-3b-f16.gguf")};

        manager->startDownload(repo, 0, DownloadSelection{weights, DownloadDestination::lmStudio});
        QTRY_VERIFY(states->ended(repo));
        QVERIFY2(states->last[repo].isCompleted(), qPrintable(states->last[repo].message()));

        const QString folder = lmStudioRoot() + QStringLiteral("/acme/Wren-3B-GGUF");
        QCOMPARE(filesBelow(folder), (QStringList{"mmproj-wren-3b-f16.gguf", "wren-3b.Q4_K_M.gguf"}));
        QCOMPARE(readFile(folder + QStringLiteral("/wren-3b.Q4_K_M.gguf")), quantisedRepo[2].content);
        QCOMPARE(readFile(folder + QStringLiteral("/mmproj-wren-3b-f16.gguf")), quantisedRepo[4].content);
        QVERIFY(!QFileInfo::exists(repoDirectory(repo)));
        QCOMPARE(QDir(downloadStateFolder()).entryList(QDir::Files), QStringList());
        const QList<ParsedModel> scanned = scanLMStudioModels();
        QCOMPARE(scanned.size(), 1);
        QCOMPARE(scanned.first().repo(), QStringLiteral("Wren-3B-GGUF"));

        // Present now: a second start completes without asking the hub.
        server.clearLog();
        manager->startDownload(repo, 0, DownloadSelection{weights, DownloadDestination::lmStudio});
        QVERIFY(states->last[repo].isCompleted());
        QCOMPARE(server.requestLog(), QStringList());
    }

    // A file already under a wanted name in LM Studio's folder counts only when it is that file (its
    // size, and for an LFS file its SHA-256); any other is never replaced: the download stops and names it.
    void lmStudioFileOfTheSameNameIsChecked_data()
    {
        QTest::addColumn<QByteArray>("there");
        QTest::addColumn<bool>("wanted");
        const QByteArray weights = quantisedRepo[2].content;
        QTest::newRow("the same file") << weights << true;
        QTest::newRow("truncated") << weights.left(weights.size() / 2) << false;
        QTest::newRow("same size, other bytes") << QByteArray(weights.size(), 'x') << false;
    }
    void lmStudioFileOfTheSameNameIsChecked()
    {
        QFETCH(QByteArray, there);
        QFETCH(bool, wanted);
        const QString repo = QStringLiteral("acme/Wren-3B-GGUF");
        serveRepo(server, repo, quantisedRepo);
        const QStringList chosen{QStringLiteral("wren-3b.Q4_K_M.gguf"), QStringLiteral("mmproj-wren-3b-f16.gguf")};
        const QString folder = lmStudioRoot() + QStringLiteral("/acme/Wren-3B-GGUF");
        QVERIFY(QDir().mkpath(folder));
        const QString present = folder + QStringLiteral("/wren-3b.Q4_K_M.gguf");
        QFile file(present);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(there);
        file.close();

        manager->startDownload(repo, 0, DownloadSelection{chosen, DownloadDestination::lmStudio});
        QTRY_VERIFY(states->ended(repo));
        QCOMPARE(readFile(present), there);
        if (wanted) {
            QVERIFY2(states->last[repo].isCompleted(), qPrintable(states->last[repo].message()));
            QCOMPARE(resolvedFiles(server, repo), QStringList{QStringLiteral("mmproj-wren-3b-f16.gguf")});
            // Known now: a second start completes without asking the hub.
            server.clearLog();
            manager->startDownload(repo, 0, DownloadSelection{chosen, DownloadDestination::lmStudio});
            QVERIFY(states->last[repo].isCompleted());
            QCOMPARE(server.requestLog(), QStringList());
        } else {
            QVERIFY(states->last[repo].isFailed());
            QCOMPARE(
                states->last[repo].message(),
                QStringLiteral("A different file named “wren-3b.Q4_K_M.gguf” is already in LM Studio's folder.\n") +
                    present);
            QCOMPARE(resolvedFiles(server, repo), QStringList());
            QCOMPARE(filesBelow(lmStudioRoot()), QStringList{"acme/Wren-3B-GGUF/wren-3b.Q4_K_M.gguf"});
        }
    }

    // A body that does not match its SHA-256 never takes the file's name in LM Studio's folder.
    void lmStudioFileIsCheckedBeforeItIsNamed()
    {
        const QString repo = QStringLiteral("acme/Finch-1B-GGUF");
        serveRepo(server, repo, {{QStringLiteral("finch-1b.Q4_K_M.gguf"), QByteArray(40 * 1024, 'f'), true}});
        const QString hash = QString::fromLatin1(sha256Hex(QByteArray(40 * 1024, 'f')));
        server.route(QStringLiteral("/cdn/") + hash, [](const TestRequest& request) {
            return TestResponse::file(QByteArray(40 * 1024, 'X'), request);
        });

        manager->startDownload(
            repo, 0,
            DownloadSelection{QStringList{QStringLiteral("finch-1b.Q4_K_M.gguf")}, DownloadDestination::lmStudio});
        QTRY_VERIFY(states->ended(repo));
        QCOMPARE(states->last[repo].message(), QStringLiteral("Downloaded file is corrupt."));
        QCOMPARE(filesBelow(lmStudioRoot()), QStringList());
    }

    // Names that could not live side by side in LM Studio's one folder, or a repository id of more than
    // publisher/model, are refused before anything is fetched or written.
    void lmStudioRefusesNamesItCannotPlace()
    {
        const QString repo = QStringLiteral("acme/Split-GGUF");
        serveRepo(server, repo,
                  {{QStringLiteral("a/model.Q4_K_M.gguf"), QByteArray(1000, 'a'), true},
                   {QStringLiteral("b/model.Q4_K_M.gguf"), QByteArray(1000, 'b'), true}});
        manager->startDownload(
            repo, 0,
            DownloadSelection{QStringList{QStringLiteral("a/model.Q4_K_M.gguf"), QStringLiteral("b/model.Q4_K_M.gguf")},
                              DownloadDestination::lmStudio});
        QTRY_VERIFY(states->ended(repo));
        QVERIFY(states->last[repo].isFailed());
        QCOMPARE(resolvedFiles(server, repo), QStringList());
        QCOMPARE(filesBelow(lmStudioRoot()), QStringList());
    }

    // A choice larger than any disk fails at once with the free-space message and fetches no file;
    // bytes already placed do not count against the disk.
    void shortDiskRefusesBeforeAnyTransfer_data()
    {
        QTest::addColumn<DownloadDestination>("destination");
        QTest::newRow("hub cache") << DownloadDestination::hubCache;
        QTest::newRow("LM Studio") << DownloadDestination::lmStudio;
    }
    void shortDiskRefusesBeforeAnyTransfer()
    {
        QFETCH(DownloadDestination, destination);
        const QString repo = QStringLiteral("acme/Vast-9000B-GGUF");
        serveRepo(
            server, repo,
            {{QStringLiteral("README.md"), QByteArray("# Vast\n"), false},
             {QStringLiteral("vast.Q4_K_M.gguf"), QByteArray(1024, 'v'), true, qint64(1'000'000'000'000'000'000)}});

        manager->startDownload(
            repo, 0,
            DownloadSelection{QStringList{QStringLiteral("README.md"), QStringLiteral("vast.Q4_K_M.gguf")},
                              destination});
        QTRY_VERIFY(states->ended(repo));
        QVERIFY(states->last[repo].isFailed());
        QVERIFY2(states->last[repo].message().contains(QStringLiteral("free")),
                 qPrintable(states->last[repo].message()));
        QCOMPARE(server.requestLog(),
                 (QStringList{QStringLiteral("GET /api/models/") + repo,
                              QStringLiteral("GET /api/models/") + repo + QStringLiteral("/tree/") + sha +
                                  QStringLiteral("?recursive=true&expand=false")}));
        QVERIFY(!QFileInfo::exists(repoDirectory(repo)));
        QCOMPARE(filesBelow(lmStudioRoot()), QStringList());
        QCOMPARE(QDir(downloadStateFolder()).entryList(QDir::Files), QStringList());
    }

    // The state file keeps the choice: after a restart the same files go to the same destination.
    void restartContinuesTheSameChoice()
    {
        const QString repo = QStringLiteral("acme/Wren-3B-GGUF");
        serveRepo(server, repo, quantisedRepo);
        SavedDownload saved{
            repo,
            sha,
            {DownloadFile{QStringLiteral("wren-3b.Q8_0.gguf"), 0, std::nullopt}},
            0,
            {},
            DownloadSelection{QStringList{QStringLiteral("wren-3b.Q8_0.gguf")}, DownloadDestination::lmStudio}};
        QVERIFY(saveDownloadState(saved));
        QCOMPARE(loadDownloadStates(), QList<SavedDownload>{saved});

        manager->restoreUnfinished();
        QVERIFY(states->last[repo].isPaused());
        // The manager holds the choice it restored: what it saves of the download names it again.
        removeDownloadState(repo);
        manager->resumeDownload(repo);
        manager->pauseDownload(repo);
        QCOMPARE(loadDownloadStates().value(0).selection, saved.selection);
        manager->resumeDownload(repo);
        QTRY_VERIFY(states->ended(repo));
        QVERIFY2(states->last[repo].isCompleted(), qPrintable(states->last[repo].message()));
        QCOMPARE(filesBelow(lmStudioRoot()), QStringList{"acme/Wren-3B-GGUF/wren-3b.Q8_0.gguf"});
        QVERIFY(!QFileInfo::exists(repoDirectory(repo)));
    }

    // State files of versions that knew no choices read as every file into the hub cache; unknown
    // destinations and unsafe chosen names make a state file unreadable (it is removed).
    void stateFileChoiceFields_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<DownloadSelection>("selection");
        QTest::newRow("absent") << QJsonObject() << true << DownloadSelection();
        QTest::newRow("chosen, LM Studio")
            << QJsonObject{{"chosen", QJsonArray{"a.gguf"}}, {"destination", "lmStudio"}} << true
            << DownloadSelection{QStringList{"a.gguf"}, DownloadDestination::lmStudio};
        QTest::newRow("hub cache named") << QJsonObject{{"destination", "hubCache"}} << true << DownloadSelection();
        QTest::newRow("unknown destination")
            << QJsonObject{{"destination", "elsewhere"}} << false << DownloadSelection();
        QTest::newRow("unsafe chosen name")
            << QJsonObject{{"chosen", QJsonArray{"../a.gguf"}}} << false << DownloadSelection();
    }
    void stateFileChoiceFields()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(bool, readable);
        QFETCH(DownloadSelection, selection);
        QJsonObject object{{"version", 1},    {"repoID", "acme/Old"},
                           {"sha", sha},      {"currentIndex", 0},
                           {"totalBytes", 0}, {"files", QJsonArray{QJsonObject{{"name", "a.gguf"}, {"bytes", 0}}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            object.insert(it.key(), it.value());
        QVERIFY(QDir().mkpath(downloadStateFolder()));
        QFile file(downloadStateFolder() + QStringLiteral("/acme%2FOld.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
        file.close();
        const QList<SavedDownload> loaded = loadDownloadStates();
        QCOMPARE(loaded.size(), readable ? 1 : 0);
        if (readable)
            QCOMPARE(loaded.first().selection, selection);
        removeDownloadState(QStringLiteral("acme/Old"));
    }

private:
    QTemporaryDir home;
    TestHttpServer server;
    std::unique_ptr<DownloadManager> manager;
    std::unique_ptr<LastStates> states;
};

QTEST_GUILESS_MAIN(TestDownloadSelection)
#include "test_download_selection.moc"
