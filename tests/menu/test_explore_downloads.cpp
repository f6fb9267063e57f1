// Explore rows and the downloads behind them, through the real menu, a real download manager and a
// local hub: the state a row starts in, the changes it follows, what its button asks of the manager,
// and the choice of files it offers.

#include "ExploreDownloadsTest.h"
#include "MenuTestSupport.h"
#include "support/FixtureHome.h"
#include "support/HubRepoFixture.h"
#include "support/TestHttpServer.h"

#include "catalogue/ByteFormatter.h"
#include "catalogue/HubCacheLayout.h"
#include "catalogue/StoreRoots.h"
#include "catalogue/StoreWatcher.h"
#include "download/Download.h"
#include "download/DownloadJournal.h"
#include "platform/Colors.h"
#include "views/DownloadChoiceList.h"
#include "views/DownloadChoiceRow.h"
#include "views/DownloadStateButton.h"
#include "views/MarqueeLabel.h"
#include "views/TabSwitcherView.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QSignalSpy>

#include <cmath>
#include <memory>

using namespace menutest;

namespace {

FixtureHome* fixture = nullptr;

const QString sha = QStringLiteral("3c5e7a9c1e3a5c7e9a1c3e5a7c9e1a3c5e7a9c1e");

DownloadStateButton* buttonOf(MenuPanel* menu, const QString& id)
{
    ExploreRowView* row = exploreRow(menu, id);
    return row ? row->downloadButton() : nullptr;
}

// Records a download of the repository's model.gguf that an earlier run left paused, for the manager
// to restore. It is a selection, so it stays unfinished while the cache holds another download of the
// repository.
void leavePausedDownload(const QString& repoID)
{
    const QString file = QStringLiteral("model.gguf");
    QVERIFY(saveDownloadState(SavedDownload{repoID,
                                            sha,
                                            {DownloadFile{file, 0, std::nullopt}},
                                            1000,
                                            {},
                                            DownloadSelection{QStringList{file}, DownloadDestination::hubCache}}));
}

// The Local row of hub repository `id`, or null.
ModelMenuItemView* localRow(MenuPanel* menu, const QString& id)
{
    for (ModelMenuItemView* row : viewsIn<ModelMenuItemView>(menu)) {
        if (row->model().source() == Source::huggingFace &&
            row->model().publisher() + QLatin1Char('/') + row->model().repo() == id)
            return row;
    }
    return nullptr;
}

// The row's type column is drawn, whole, in `colour`, between the title and the size column.
void expectTypeColumnShown(ModelMenuItemView* row, const QColor& colour)
{
    // A new page of rows shows once the next layout has placed it.
    QTRY_VERIFY(row->isVisible());
    AttributedLabel* type = row->typeField();
    QVERIFY(type->isVisible());
    const AttributedText text = type->attributedText();
    QCOMPARE(text.runs().size(), size_t(1));
    QCOMPARE(text.runs().front().color, colour);
    QVERIFY(type->width() >= int(std::ceil(text.width())));
    QVERIFY(type->geometry().right() < row->sizeField()->geometry().left());
    QVERIFY(row->titleLabel()->geometry().right() < type->geometry().left());
    QVERIFY(row->rect().contains(type->geometry()));
}

}   // namespace

Q_DECLARE_METATYPE(QList<HubRepoFile>)

class TestExploreDownloads : public ExploreDownloadsTest {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(startHub()); }
    void cleanup()
    {
        closeAll();
        fixture->clearStores();
    }

    // The row's first state: the manager's registered download, else completed when the cache holds
    // the repository, else not started.
    void firstStateComesFromTheRegistryThenTheCache_data()
    {
        QTest::addColumn<QString>("repo");
        QTest::addColumn<bool>("registeredPaused");
        QTest::addColumn<bool>("inCache");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing known") << QStringLiteral("Fresh-1B") << false << false
                                       << QStringLiteral("arrow.down.circle.fill") << true;
        QTest::newRow("paused download") << QStringLiteral("Paused-1B") << true << false
                                         << QStringLiteral("arrow.down.circle.badge.pause") << true;
        // Enabled: its tap offers the repository's other choices.
        QTest::newRow("complete in the cache")
            << QStringLiteral("Cached-1B") << false << true << QStringLiteral("checkmark.circle.fill") << true;
        QTest::newRow("registry before the cache")
            << QStringLiteral("Both-1B") << true << true << QStringLiteral("arrow.down.circle.badge.pause") << true;
    }
    void firstStateComesFromTheRegistryThenTheCache()
    {
        QFETCH(QString, repo);
        QFETCH(bool, registeredPaused);
        QFETCH(bool, inCache);
        QFETCH(QString, symbol);
        QFETCH(bool, enabled);
        const QString id = QStringLiteral("acme/") + repo;
        if (registeredPaused)
            leavePausedDownload(id);
        if (inCache)
            fixture->addHubRepo(id, {{"README.md", "b1", 1000}});
        MenuPanel* menu = openExplore({id});
        DownloadStateButton* button = buttonOf(menu, id);
        QCOMPARE(button->symbolName(), symbol);
        QCOMPARE(button->isEnabled(), enabled);
        if (registeredPaused)
            QVERIFY(button->toolTip().endsWith(QStringLiteral("Click to resume")));
        if (button->currentState().isCompleted())
            QCOMPARE(button->tint(), Colors::systemGreen());
    }

    // A download the hub cannot serve ends failed on its own row; the row beside it hears nothing.
    void followsOnlyItsOwnDownload()
    {
        MenuPanel* menu = openExplore({"acme/Corvid-8B", "nobody/Nothing-1B"});
        QTest::mouseClick(buttonOf(menu, "nobody/Nothing-1B"), Qt::LeftButton);
        DownloadStateButton* failed = buttonOf(menu, "nobody/Nothing-1B");
        QTRY_VERIFY(failed->currentState().isFailed());
        QCOMPARE(failed->tint(), Colors::systemOrange());
        QVERIFY(failed->isEnabled());
        QVERIFY(failed->toolTip().startsWith(QStringLiteral("Failed: ")));
        QVERIFY(buttonOf(menu, "acme/Corvid-8B")->currentState().isNotStarted());
    }

    // When the hub cannot list a repository's files, nothing starts (not the whole repository either):
    // the row says why, and its next click asks again.
    void failedFileListStartsNothing()
    {
        const QString repo = QStringLiteral("acme/Plover-2B-GGUF");
        // What the hub answers an anonymous request for a repository it does not show (yet).
        hub.routeJson(QStringLiteral("/api/models/") + repo, R"({"error":"Invalid username or password."})", 401);
        MenuPanel* menu = openExplore({repo});
        QSignalSpy states(downloads.get(), &DownloadManager::stateChanged);
        QTest::mouseClick(buttonOf(menu, repo), Qt::LeftButton);
        DownloadStateButton* button = buttonOf(menu, repo);
        QTRY_VERIFY(button->currentState().isFailed());
        QVERIFY2(button->currentState().message().startsWith(
                     QStringLiteral("Hugging Face has no public model “acme/Plover-2B-GGUF”")),
                 qPrintable(button->currentState().message()));
        QVERIFY(button->toolTip().endsWith(QStringLiteral("Click to retry")));
        QVERIFY(button->isVisible() && button->isEnabled());
        QTest::qWait(100);
        QCOMPARE(states.size(), 0);
        QVERIFY(!downloads->state(repo));
        QCOMPARE(resolvedHubFiles(hub, repo, sha), QStringList());

        serveHubRepo(hub, repo, sha,
                     {{QStringLiteral("plover-2b.Q4_K_M.gguf"), QByteArray(1024, '4'), true},
                      {QStringLiteral("plover-2b.Q8_0.gguf"), QByteArray(2048, '8'), true}});
        QTest::mouseClick(button, Qt::LeftButton);
        ExploreRowView* row = exploreRow(menu, repo);
        QTRY_VERIFY(row->choiceList() && row->choiceList()->isVisible());
        QCOMPARE(states.size(), 0);
        QTest::keyClick(row->choiceList()->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!row->choiceList());
    }

    // A tap starts a download (with the size the row shows), pauses a running one and resumes a paused
    // one; a completed download ignores it.
    void tapsStartPauseAndResume()
    {
        const QString id = QStringLiteral("acme/Slow-1B");
        const QByteArray content = patternedBytes(2 * 1024 * 1024, 7);
        serveHubRepo(hub, id, sha, {{QStringLiteral("model.bin"), content, false}});
        // The file trickles, so that the download is still running when it is paused.
        const QByteArray etag = '"' + gitBlobId(content) + '"';
        hub.route(QStringLiteral("/") + id + QStringLiteral("/resolve/") + sha + QStringLiteral("/model.bin"),
                  [content, etag](const TestRequest& request) {
                      TestResponse response = TestResponse::file(content, request, etag);
                      response.chunkSize = 64 * 1024;
                      response.chunkIntervalMs = 40;
                      return response;
                  });
        MenuPanel* menu = openExplore({id});
        QSignalSpy states(downloads.get(), &DownloadManager::stateChanged);
        QTest::mouseClick(buttonOf(menu, id), Qt::LeftButton);
        QTRY_VERIFY(buttonOf(menu, id)->currentState().isDownloading());
        QCOMPARE(states.first().at(1).value<DownloadState>().kind(), DownloadState::Kind::queued);

        QTest::mouseClick(buttonOf(menu, id), Qt::LeftButton);
        QTRY_VERIFY(buttonOf(menu, id)->currentState().isPaused());
        QCOMPARE(downloads->state(id)->kind(), DownloadState::Kind::paused);
        QCOMPARE(buttonOf(menu, id)->symbolName(), QStringLiteral("arrow.down.circle.badge.pause"));

        QTest::mouseClick(buttonOf(menu, id), Qt::LeftButton);
        QVERIFY(downloads->state(id)->isDownloading());
        QTRY_VERIFY_WITH_TIMEOUT(buttonOf(menu, id)->currentState().isCompleted(), 20000);
        const qsizetype posted = states.size();
        QTest::mouseClick(buttonOf(menu, id), Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(states.size(), posted);
    }

    // A repository of several quantisations: the tap asks the hub for its files, the size column turns
    // to the default choice's size, the list of choices opens, and picking one downloads only its files.
    // A repository with one choice starts that download at once, without a list.
    void tapOffersChoicesThenDownloadsThePick_data()
    {
        QTest::addColumn<QList<HubRepoFile>>("files");
        QTest::addColumn<QStringList>("listed");   // the list's rows, by the start of their text; empty: no list
        QTest::addColumn<int>("pickedRow");
        QTest::addColumn<QStringList>("fetched");   // the files asked of the hub, in order
        const HubRepoFile readme{QStringLiteral("README.md"), QByteArray("# Wren\n"), false};
        const HubRepoFile q4{QStringLiteral("wren-3b.Q4_K_M.gguf"), QByteArray(64 * 1024, '4'), true};
        const HubRepoFile q8{QStringLiteral("wren-3b.Q8_0.gguf"), QByteArray(128 * 1024, '8'), true};
        QTest::newRow("several choices") << QList<HubRepoFile>{readme, q4, q8}
                                         << QStringList{"Q4_K_M —", "Q4_K_M in LM Studio —", "Q8_0 —",
                                                        "Q8_0 in LM Studio —", "All files —"}
                                         << 2 << QStringList{"README.md", "wren-3b.Q8_0.gguf"};
        QTest::newRow("one choice") << QList<HubRepoFile>{readme, q4} << QStringList() << -1
                                    << QStringList{"README.md", "wren-3b.Q4_K_M.gguf"};
    }
    void tapOffersChoicesThenDownloadsThePick()
    {
        QFETCH(QList<HubRepoFile>, files);
        QFETCH(QStringList, listed);
        QFETCH(int, pickedRow);
        QFETCH(QStringList, fetched);
        const QString repo = QStringLiteral("acme/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        serveHubRepo(hub, repo, sha, files);
        // The hub cache is there, so its store is watched.
        QVERIFY(QDir().mkpath(hubCacheRoot()));
        MenuPanel* menu = openExplore({repo});
        ExploreRowView* row = exploreRow(menu, repo);
        // The catalogue's scans that end after the download completed (a scan asked for while one
        // runs chains to it and ends with it: what is counted are the waits the user sees).
        bool completed = false;
        int scansAfter = 0;
        QObject context;
        connect(downloads.get(), &DownloadManager::stateChanged, &context,
                [&](const QString& id, const DownloadState& state) {
                    completed = completed || (id == repo && state.isCompleted());
                });
        connect(&catalogue, &Catalogue::refreshed, &context, [&] { scansAfter += completed ? 1 : 0; });

        QTest::mouseClick(row->downloadButton(), Qt::LeftButton);
        // The default choice: README and Q4_K_M.
        const qint64 defaultSize = files[0].content.size() + files[1].content.size();
        QTRY_COMPARE(row->sizeField()->attributedText().plainText(), byteFormatter(defaultSize));
        if (!listed.isEmpty()) {
            QTRY_VERIFY(row->choiceList() && row->choiceList()->isVisible());
            DownloadChoiceList* list = row->choiceList();
            QCOMPARE(list->rows().size(), listed.size());
            for (int index = 0; index < listed.size(); ++index) {
                const QString text = list->rows().at(index)->textField()->attributedText().plainText();
                QVERIFY2(text.contains(listed.at(index)), qPrintable(text));
                QVERIFY(list->rows().at(index)->isVisibleTo(list));
            }
            QCOMPARE(list->highlightedRow(), 0);   // the default, Q4_K_M
            QTest::mouseClick(list->rows().at(pickedRow), Qt::LeftButton);
            QTRY_VERIFY(!row->choiceList());
        }
        QTRY_VERIFY(row->downloadButton()->currentState().isCompleted());
        QCOMPARE(resolvedHubFiles(hub, repo, sha), fetched);
        const QString snapshot = repoDirectory(repo) + QStringLiteral("/snapshots/") + sha;
        QStringList placed = QDir(snapshot).entryList(QDir::Files | QDir::System);
        placed.sort();
        QCOMPARE(placed, fetched);
        if (pickedRow >= 0)
            QCOMPARE(row->sizeField()->attributedText().plainText(),
                     byteFormatter(files[0].content.size() + files[2].content.size()));
        // The file list the choices were made from is the one the download used: one look-up of the
        // commit and one listing of its tree.
        const QString detailPath = QStringLiteral("GET /api/models/") + repo;
        QStringList details;
        QStringList lists;
        for (const QString& line : hub.requestLog()) {
            if (line == detailPath || line.startsWith(detailPath + QLatin1Char('?')))
                details.append(line);
            else if (line.startsWith(detailPath + QStringLiteral("/tree/")))
                lists.append(line);
        }
        QVERIFY2(details.size() == 1 && lists.size() == 1, qPrintable(hub.requestLog().join(QStringLiteral("; "))));
        // The completion and the store watch's report of its writes make one scan.
        QTRY_COMPARE(scansAfter, 1);
        QTest::qWait(3 * StoreWatcher::defaultQuietMs);
        QCOMPARE(scansAfter, 1);
    }

    // A repository the cache holds one quantisation of: its completed button opens the same list, the
    // held choice marked "in cache"; picking another fetches only its weights into the same snapshot,
    // and the Local row then names both quantisations.
    void anotherQuantisationJoinsTheCachedSnapshot()
    {
        const QString repo = QStringLiteral("acme/Wren-3B-GGUF");
        const HubRepoFile readme{QStringLiteral("README.md"), QByteArray("# Wren\n"), false};
        const HubRepoFile q4{QStringLiteral("wren-3b.Q4_K_M.gguf"), QByteArray(64 * 1024, '4'), true};
        const HubRepoFile q8{QStringLiteral("wren-3b.Q8_0.gguf"), QByteArray(128 * 1024, '8'), true};
        serveHubRepo(hub, repo, sha, {readme, q4, q8});
        fixture->addHubRepo(repo,
                            {{readme.path, QString::fromLatin1(gitBlobId(readme.content)), readme.content.size()},
                             {q4.path, QString::fromLatin1(sha256Hex(q4.content)), q4.content.size()}},
                            true, sha);
        MenuPanel* menu = openExplore({repo});
        ExploreRowView* row = exploreRow(menu, repo);
        QVERIFY(row);
        QVERIFY(row->downloadButton()->currentState().isCompleted());
        QVERIFY(row->downloadButton()->isEnabled());

        QTest::mouseClick(row->downloadButton(), Qt::LeftButton);
        QTRY_VERIFY(row->choiceList() && row->choiceList()->isVisible());
        DownloadChoiceList* list = row->choiceList();
        QStringList texts;
        for (DownloadChoiceRow* choiceRow : list->rows()) {
            QVERIFY(choiceRow->isVisibleTo(list));
            texts.append(choiceRow->textField()->attributedText().plainText());
        }
        QCOMPARE(texts.size(), 5);
        QVERIFY2(texts[0].startsWith("Q4_K_M —") && texts[0].endsWith(" · in cache"), qPrintable(texts[0]));
        for (const int offered : {1, 2, 3, 4})
            QVERIFY2(!texts[offered].contains("in cache"), qPrintable(texts[offered]));
        QCOMPARE(list->highlightedRow(), 2);   // Q8_0 into the hub cache
        QTest::keyClick(list->windowHandle(), Qt::Key_Return);
        QTRY_VERIFY(!row->choiceList());

        QTRY_VERIFY(!row->downloadButton()->currentState().isCompleted());
        QTRY_VERIFY_WITH_TIMEOUT(row->downloadButton()->currentState().isCompleted(), 20000);
        QCOMPARE(resolvedHubFiles(hub, repo, sha), QStringList{"wren-3b.Q8_0.gguf"});
        const QString snapshot = repoDirectory(repo) + QStringLiteral("/snapshots/") + sha;
        QStringList placed = QDir(snapshot).entryList(QDir::Files | QDir::System);
        placed.sort();
        QCOMPARE(placed, (QStringList{"README.md", "wren-3b.Q4_K_M.gguf", "wren-3b.Q8_0.gguf"}));
        QCOMPARE(QDir(repoDirectory(repo) + QStringLiteral("/snapshots")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{sha});

        controller->tabSelected(Tab::local);
        ModelMenuItemView* local = nullptr;
        QTRY_VERIFY((local = localRow(menu, repo)) &&
                    local->typeField()->attributedText().plainText() == QStringLiteral("GGUF Q4_K_M, Q8_0"));
        expectTypeColumnShown(local, Colors::tertiaryLabel());
    }

    // A repository the cache holds unfinished (a partial file beside its blobs) that no download of this
    // app records is not shown as downloaded: its button offers the choices again, what is whole marked.
    void unfinishedInTheCacheOffersTheChoicesAgain()
    {
        const QString repo = QStringLiteral("acme/Finch-3B-GGUF");
        const HubRepoFile q4{QStringLiteral("finch-3b.Q4_K_M.gguf"), QByteArray(64 * 1024, '4'), true};
        const HubRepoFile q8{QStringLiteral("finch-3b.Q8_0.gguf"), QByteArray(128 * 1024, '8'), true};
        serveHubRepo(hub, repo, sha, {q4, q8});
        const QString folder = fixture->addHubRepo(
            repo, {{q4.path, QString::fromLatin1(sha256Hex(q4.content)), q4.content.size()}}, true, sha);
        QVERIFY(FixtureHome::writeSparseFile(
            folder + QStringLiteral("/blobs/") + QString::fromLatin1(sha256Hex(q8.content)) + ".incomplete", 4096));
        MenuPanel* menu = openExplore({repo});
        DownloadStateButton* button = buttonOf(menu, repo);
        QVERIFY(button->currentState().isNotStarted());
        QCOMPARE(button->symbolName(), QStringLiteral("arrow.down.circle.fill"));

        QTest::mouseClick(button, Qt::LeftButton);
        ExploreRowView* row = exploreRow(menu, repo);
        QTRY_VERIFY(row->choiceList() && row->choiceList()->isVisible());
        const QList<DownloadChoiceRow*> rows = row->choiceList()->rows();
        QCOMPARE(rows.size(), 5);   // Q4_K_M and Q8_0, each also for LM Studio, and All files
        QVERIFY(rows.at(0)->isInCache());
        QVERIFY(!rows.at(2)->isInCache());
        QCOMPARE(row->choiceList()->highlightedRow(), 2);
        QTest::keyClick(row->choiceList()->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!row->choiceList());
    }

    // A repository still arriving reads "downloading" on the Local tab while this app fetches it and
    // "incomplete" once it stops (in the secondary colour, in place of the format), with the size of
    // what is on disk; a click still copies its key. Once whole, the row shows its format again.
    void unfinishedRepositoryOnTheLocalTab()
    {
        const QString id = QStringLiteral("acme/Trickle-1B");
        const QByteArray content = patternedBytes(4 * 1024 * 1024, 9);
        serveHubRepo(hub, id, sha, {{QStringLiteral("model.bin"), content, false}});
        const QByteArray etag = '"' + gitBlobId(content) + '"';
        hub.route(QStringLiteral("/") + id + QStringLiteral("/resolve/") + sha + QStringLiteral("/model.bin"),
                  [content, etag](const TestRequest& request) {
                      TestResponse response = TestResponse::file(content, request, etag);
                      response.chunkSize = 16 * 1024;
                      response.chunkIntervalMs = 40;
                      return response;
                  });
        MenuPanel* menu = openExplore({id});
        QTest::mouseClick(buttonOf(menu, id), Qt::LeftButton);
        QTRY_VERIFY(buttonOf(menu, id)->currentState().isDownloading());
        QTRY_VERIFY(downloads->state(id)->bytesDownloaded() > 0);

        controller->tabSelected(Tab::local);
        catalogue.refresh();
        ModelMenuItemView* local = nullptr;
        // What is on disk so far: the partial file in blobs/. A scan that ran before the first bytes
        // were written (the folder watcher's) may show the row first, with nothing yet.
        QTRY_VERIFY((local = localRow(menu, id)) &&
                    local->typeField()->attributedText().plainText() == QStringLiteral("downloading") &&
                    local->sizeBytes() > 0);
        expectTypeColumnShown(local, Colors::secondaryLabel());
        QVERIFY(local->sizeBytes() < content.size());
        QVERIFY(local->sizeField()->attributedText().plainText() != QStringLiteral("—"));

        downloads->pauseDownload(id);
        QTRY_VERIFY((local = localRow(menu, id)) &&
                    local->typeField()->attributedText().plainText() == QStringLiteral("incomplete"));
        expectTypeColumnShown(local, Colors::secondaryLabel());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(local, Qt::LeftButton, {}, QPoint(40, local->height() / 2));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("acme/trickle-1b"));   // the hub key, lowercased

        downloads->resumeDownload(id);
        QTRY_VERIFY_WITH_TIMEOUT(!downloads->state(id), 40000);
        const QStringList statuses{QStringLiteral("downloading"), QStringLiteral("incomplete")};
        QTRY_VERIFY((local = localRow(menu, id)) &&
                    !statuses.contains(local->typeField()->attributedText().plainText()));
        // The file, and refs/main holding the 40-digit sha.
        QTRY_COMPARE(localRow(menu, id)->sizeBytes(), content.size() + sha.size());
    }
};

int main(int argc, char** argv)
{
    // The store roots follow HOME, which must point at the fixture before anything reads them.
    FixtureHome home;
    fixture = &home;
    qunsetenv("XDG_STATE_HOME");
    QApplication app(argc, argv);
    TestExploreDownloads test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_explore_downloads.moc"
