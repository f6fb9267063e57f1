// The Explore tab against a local hub, and the menu's reaction to finished downloads.

#include "MenuTestSupport.h"
#include "support/FixtureHome.h"
#include "support/HubRepoFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHttpServer.h"

#include "catalogue/ByteFormatter.h"
#include "catalogue/FolderMeasure.h"
#include "catalogue/StoreWatcher.h"
#include "download/Download.h"
#include "hub/HubOffline.h"
#include "menustate/HubLookupCache.h"
#include "views/AuthorAvatarView.h"
#include "views/DownloadStateButton.h"
#include "views/ExploreRowView.h"
#include "views/ModelMenuItemView.h"
#include "views/SearchFieldView.h"
#include "views/SectionHeaderView.h"
#include "views/SortIconButton.h"
#include "views/TabSwitcherView.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>
#include <QToolButton>

#include <memory>

using namespace menutest;

namespace {

// Not owned: it points at the FixtureHome local to main(), which sets it before the tests run and
// outlives them. init() dereferences it without a check, so no test can run before that
// assignment.
FixtureHome* fixture = nullptr;

// What describeContent() gives as its first entry on the Explore tab. This one goes with an empty
// or blank query, the next with a query that has text left after trimming.
const QString topModelsTitle = QStringLiteral("title:HUGGINGFACE · TOP MODELS");
const QString resultsTitle = QStringLiteral("title:HUGGINGFACE · RESULTS");

// A response that arrives after about delayMs, in two halves.
TestResponse slowJson(const QByteArray& body, int delayMs)
{
    TestResponse response = TestResponse::json(body);
    // The + 1 keeps it at two chunks for odd lengths: 11 bytes go out as 6 and 5, whereas plain
    // halving would give 5, 5 and 1 and add another interval to the delay.
    response.chunkSize = std::max<qint64>(1, body.size() / 2 + 1);
    response.chunkIntervalMs = delayMs;
    return response;
}

// Encodes a small image in memory, so that the avatar test has real image data to serve without a
// file on disk.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format must be named, because a buffer has no file suffix to take it from.
    image.save(&buffer, "PNG");
    return bytes;
}

// Compares the path alone, so requests that differ in their query string count together. Unlike
// enrichmentRequests(), it counts repeats of the same request too.
int countRequests(const TestHttpServer& server, const QString& path)
{
    int count = 0;
    for (const TestRequest& request : server.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

// The distinct requests other than searches, from one snapshot of the log. Qt's network layer sends a
// GET once more by itself when the server closes the connection before the answer is read: the same
// request twice is one ask of the app.
int enrichmentRequests(const TestHttpServer& server)
{
    QSet<QByteArray> asked;
    for (const TestRequest& request : server.requests()) {
        if (request.path != QLatin1String("/api/models"))
            asked.insert(request.target);
    }
    return int(asked.size());
}

// One entry per model search, in the order of the log. A request without a search parameter adds
// an empty string, so the size of the list counts the top-models requests as well.
QStringList searchQueries(const TestHttpServer& server)
{
    QStringList out;
    for (const TestRequest& request : server.requests()) {
        if (request.path == QLatin1String("/api/models"))
            out.append(request.query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded));
    }
    return out;
}

}   // namespace

class TestMenuExplore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(hub.listen());
        qputenv("HF_ENDPOINT", hub.url(QStringLiteral("/")).toString().toUtf8());
    }
    void init()
    {
        fixture->clearStores();
        QDir(HubLookupCache::defaultFolder()).removeRecursively();
        hub.clearLog();
        hub.route("/api/models", [](const TestRequest&) { return TestResponse::json("[]"); });
        started.clear();
        downloads = std::make_unique<DownloadManager>();
        connect(downloads.get(), &DownloadManager::stateChanged, this,
                [this](const QString& id, const DownloadState& state) {
                    if (state.isQueued())
                        started.append(id);
                });
        controller = std::make_unique<MenuController>(*downloads, catalogue);
    }
    void cleanup()
    {
        if (controller)
            closeMenu(controller->menu());
        controller.reset();
        downloads.reset();
    }

    void topModelsAfterLoading()
    {
        hub.route("/api/models", [](const TestRequest&) {
            return slowJson(summaries({"acme/Corvid-8B-GGUF", "meta/Llama-3-8B"}), 150);
        });
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QVERIFY(hub.requests().isEmpty());   // the Local tab asks no hub
        TabSwitcherView* tabs = menu->tabSwitcher();
        QVERIFY(tabs);
        QTest::mouseClick(tabs->segment(Tab::explore), Qt::LeftButton);
        QCOMPARE(describeContent(menu, true), (QStringList{topModelsTitle, "info:Loading…"}));
        QTRY_COMPARE(describeContent(menu, true),
                     (QStringList{topModelsTitle, "explore:acme/Corvid-8B-GGUF", "explore:meta/Llama-3-8B"}));
        QCOMPARE(hub.requestLog().value(0),
                 QStringLiteral("GET /api/models?pipeline_tag=text-generation&limit=30&sort=downloads&direction=-1"
                                "&expand=downloads&expand=likes&expand=library_name&expand=pipeline_tag&expand=tags"
                                "&expand=usedStorage"));
        QCOMPARE(searchQueries(hub).size(), 1);

        // Every opening on the Explore tab searches again, starting from "Loading…".
        closeMenu(menu);
        QVERIFY(openMenu(menu, catalogue));
        QCOMPARE(describeContent(menu, true), (QStringList{topModelsTitle, "info:Loading…"}));
        QTRY_COMPARE(searchQueries(hub).size(), 2);
        QTRY_COMPARE(viewsIn<ExploreRowView>(menu).size(), 2);
    }

    void emptyAndBlankQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("sent");   // the search parameter, empty when the top models are asked
        QTest::newRow("blanks only stay top models") << "   " << topModelsTitle << "";
        QTest::newRow("trimmed text") << "  corvid " << resultsTitle << "corvid";
    }
    // The hub answers each query with an empty list, so the rows on screen can't tell the cases
    // apart; the title and the search parameter in the log do.
    void emptyAndBlankQueries()
    {
        QFETCH(QString, query);
        QFETCH(QString, title);
        QFETCH(QString, sent);
        controller->tabSelected(Tab::explore);
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTRY_COMPARE(describeContent(menu, true), (QStringList{topModelsTitle, "info:No results"}));
        // Forgets the search made on opening, so that the single request awaited below is the one
        // caused by the text.
        hub.clearLog();
        searchLine(menu)->setText(query);
        // Blanks also cause a request, though they trim to the same empty query as before. As the
        // content looks the same before and after, only the log shows that the text was acted on.
        QTRY_COMPARE(searchQueries(hub).size(), 1);
        QCOMPARE(searchQueries(hub).first(), sent);
        QTRY_COMPARE(describeContent(menu, true), (QStringList{title, "info:No results"}));
    }

    void typingBurstSendsOneSearch()
    {
        // The hub puts the search text into the id it returns, so the row shown tells which query
        // was answered: "abc" gives acme/abc-7B, while a search sent too early for "a" would give
        // acme/a-7B.
        hub.route("/api/models", [](const TestRequest& request) {
            const QString search = request.query.queryItemValue(QStringLiteral("search"));
            return TestResponse::json(
                summaries({search.isEmpty() ? QStringLiteral("top/Model-1B") : QString("acme/" + search + "-7B")}));
        });
        controller->tabSelected(Tab::explore);
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTRY_VERIFY(exploreRow(menu, "top/Model-1B"));
        // The keys below are sent to the window, not to the field, and reach the field only once
        // it has the focus.
        QTRY_VERIFY(searchLine(menu)->hasFocus());
        hub.clearLog();
        for (const Qt::Key key : {Qt::Key_A, Qt::Key_B, Qt::Key_C})
            QTest::keyClick(menu->windowHandle(), key);
        // Until the pause has passed, the previous results stay and nothing is asked.
        QCOMPARE(describeContent(menu, true), (QStringList{topModelsTitle, "explore:top/Model-1B"}));
        QVERIFY(searchQueries(hub).isEmpty());
        QTRY_COMPARE(describeContent(menu, true), (QStringList{resultsTitle, "explore:acme/abc-7B"}));
        // Comparing the whole list rules out searches for "a" and "ab" as well as a second one for
        // "abc".
        QCOMPARE(searchQueries(hub), QStringList{"abc"});
    }

    void failedSearchShowsItsMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // The body is valid JSON here, so the message can only come from the status; in the next
        // row the status is fine and the body is what fails.
        QTest::newRow("server error") << 500 << QByteArray("{}") << "HuggingFace returned HTTP 500.";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "Couldn't read HuggingFace's response.";
    }
    void failedSearchShowsItsMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        hub.route("/api/models", [status, body](const TestRequest&) { return TestResponse::json(body, status); });
        controller->tabSelected(Tab::explore);
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTRY_COMPARE(describeContent(menu, true), (QStringList{topModelsTitle, "info:" + message}));
    }

    void unreachableHub()
    {
        // Nothing listens on the discard port.
        qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
        // The endpoint was changed after init() built the controller, so this relies on the
        // variable being read later than that.
        controller->tabSelected(Tab::explore);
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTRY_COMPARE(describeContent(menu, true), (QStringList{topModelsTitle, "info:Couldn't reach HuggingFace."}));
        // The environment belongs to the whole process, and the tests that follow need the hub
        // again.
        qputenv("HF_ENDPOINT", hub.url(QStringLiteral("/")).toString().toUtf8());
    }

    void resultOnTheLocalTabIsDropped()
    {
        hub.route("/api/models", [](const TestRequest&) { return slowJson(summaries({"acme/Late-7B"}), 100); });
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        // Taken before the search starts, as the reference for what the late answer must leave
        // untouched.
        const QStringList local = describeContent(menu, false);
        controller->tabSelected(Tab::explore);
        controller->tabSelected(Tab::local);
        // Leaving the tab at once does not keep the request from being sent. Seeing it in the log
        // also makes the wait below start after the hub has been asked; the answer then needs
        // about 200 ms at most, two chunks 100 ms apart.
        QTRY_COMPARE(searchQueries(hub).size(), 1);
        QTest::qWait(400);   // the slow answer has arrived by now
        QCOMPARE(describeContent(menu, false), local);
        // Switching back asks again and shows the answer.
        controller->tabSelected(Tab::explore);
        QTRY_VERIFY(exploreRow(menu, "acme/Late-7B"));
        // One request for each switch to Explore: the dropped answer does not spare the second
        // one.
        QCOMPARE(searchQueries(hub).size(), 2);
    }

    // Sizes come with the search answer, owners and avatars are asked once (and then kept): no detail
    // call per row.
    void enrichmentAsksOncePerOwnerAndNoDetails()
    {
        const QByteArray png = pngBytes();
        const QByteArray avatarUrl = hub.url(QStringLiteral("/avatars/acme.png")).toString().toUtf8();
        hub.route("/api/models", [](const TestRequest& request) {
            const bool second = !request.query.queryItemValue(QStringLiteral("search")).isEmpty();
            return TestResponse::json(
                second ? QByteArray(R"([{"_id":"1","id":"acme/B-7B","tags":["gguf"]},)"
                                    R"({"_id":"2","id":"acme/C-7B","tags":["gguf"],"usedStorage":7000}])")
                       : QByteArray(R"([{"_id":"0","id":"acme/A-7B","tags":["gguf"],"usedStorage":5000000},)"
                                    R"({"_id":"1","id":"acme/B-7B","tags":["gguf"]},)"
                                    R"({"_id":"3","id":"solo","usedStorage":1}])"));
        });
        hub.routeJson("/api/organizations/acme/overview",
                      R"({"avatarUrl":")" + avatarUrl + R"(","fullname":"Acme Research"})");
        hub.route("/avatars/acme.png", [png](const TestRequest&) { return TestResponse::text(png, 200, "image/png"); });
        controller->tabSelected(Tab::explore);
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));

        QTRY_VERIFY(exploreRow(menu, "acme/A-7B") && exploreRow(menu, "acme/A-7B")->sizeBytes().has_value());
        QCOMPARE(*exploreRow(menu, "acme/A-7B")->sizeBytes(), qint64(5000000));
        QTRY_VERIFY(exploreRow(menu, "acme/A-7B")->avatarView()->isShowingImage());
        QVERIFY(exploreRow(menu, "acme/B-7B")->avatarView()->isShowingImage());
        QCOMPARE(exploreRow(menu, "acme/B-7B")->avatarView()->toolTip(), QStringLiteral("Acme Research"));
        // One owner lookup for two rows of one owner; none for an id without an owner; no details.
        QCOMPARE(countRequests(hub, "/api/organizations/acme/overview"), 1);
        QCOMPARE(countRequests(hub, "/avatars/acme.png"), 1);
        QCOMPARE(enrichmentRequests(hub), 1 + 1);
        // An answer without a size leaves the size column at "—".
        QVERIFY(!exploreRow(menu, "acme/B-7B")->sizeBytes().has_value());
        QCOMPARE(exploreRow(menu, "acme/B-7B")->sizeField()->attributedText().plainText(), QStringLiteral("—"));

        // The next result list takes the owner from the cache at once and its sizes from its answer.
        hub.clearLog();
        searchLine(menu)->setText(QStringLiteral("x"));
        QTRY_VERIFY(exploreRow(menu, "acme/C-7B"));
        QVERIFY(exploreRow(menu, "acme/C-7B")->avatarView()->isShowingImage());
        QTRY_COMPARE(exploreRow(menu, "acme/C-7B")->sizeBytes().value_or(-1), qint64(7000));
        QTest::qWait(100);
        QCOMPARE(enrichmentRequests(hub), 0);
    }

    void finishedDownloadRescans_data()
    {
        // Which download is started once the repository acme/Fresh-7B lies complete in the cache.
        QTest::addColumn<QString>("repoID");
        QTest::addColumn<bool>("rescans");
        // A repository whose every file the hub lists is in the cache already completes without a transfer.
        QTest::newRow("completed") << QStringLiteral("acme/Fresh-7B") << true;
        // One the hub does not know is queued, then fails.
        QTest::newRow("queued, then failed") << QStringLiteral("acme/Missing-1B") << false;
        QTest::newRow("failed at once") << QStringLiteral("acme/../Fresh-7B") << false;
    }
    void finishedDownloadRescans()
    {
        QFETCH(QString, repoID);
        QFETCH(bool, rescans);
        const QString old = fixture->addHubRepo("meta/Old-1B", {{"old.gguf", "b0", 1000}});
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        searchLine(menu)->setText(QStringLiteral("7b"));
        QCOMPARE(describeContent(menu, true), QStringList{"info:No results found"});

        // Only the completed download has put anything in the cache.
        const QString fresh = rescans ? fixture->addHubRepo("acme/Fresh-7B", {{"fresh.gguf", "b1", 2000}}) : QString();
        if (rescans)
            serveFreshListing();
        QSignalSpy states(downloads.get(), &DownloadManager::stateChanged);
        // What earlier changes of the stores made the catalogue do is over before this one starts.
        QTest::qWait(2 * StoreWatcher::defaultQuietMs);
        QTRY_VERIFY(!catalogue.isRefreshing());
        QSignalSpy refreshes(&catalogue, &Catalogue::refreshed);
        downloads->startDownload(repoID, 0);
        const auto ended = [&states] {
            const DownloadState last = states.isEmpty() ? DownloadState() : states.last().at(1).value<DownloadState>();
            return last.isCompleted() || last.isFailed();
        };
        QTRY_VERIFY(ended());
        QCOMPARE(states.last().at(1).value<DownloadState>().isCompleted(), rescans);
        if (rescans) {
            // Once the refresh has read it, filtered by the active search, with the total of what matches.
            QTRY_COMPARE(describeContent(menu, true),
                         (QStringList{"huggingFaceHeader", "row:acme/Fresh-7B", "-", "totalRow"}));
            QCOMPARE(shownTotal(menu), byteFormatter(folderSize(fresh)));
        } else {
            QTest::qWait(2 * StoreWatcher::defaultQuietMs);
            QVERIFY(refreshes.isEmpty());
            QCOMPARE(describeContent(menu, true), QStringList{"info:No results found"});
        }
        // Without the search the total is that of the last scan.
        searchLine(menu)->clear();
        QCOMPARE(shownTotal(menu), byteFormatter(folderSize(old) + (rescans ? folderSize(fresh) : 0)));
    }

    void finishedDownloadOnTheExploreTab()
    {
        hub.route("/api/models", [](const TestRequest&) { return TestResponse::json(summaries({"acme/Fresh-7B"})); });
        controller->tabSelected(Tab::explore);
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTRY_VERIFY(exploreRow(menu, "acme/Fresh-7B"));
        const QStringList explore = describeContent(menu, true);

        const QString fresh = fixture->addHubRepo("acme/Fresh-7B", {{"fresh.gguf", "b1", 2000}});
        serveFreshListing();
        downloads->startDownload(QStringLiteral("acme/Fresh-7B"), 0);
        QTRY_VERIFY(!catalogue.isRefreshing());
        QCOMPARE(describeContent(menu, true), explore);
        controller->tabSelected(Tab::local);
        QTRY_VERIFY(visibleRows(menu).contains(QStringLiteral("acme/Fresh-7B")));
        QCOMPARE(shownTotal(menu), byteFormatter(folderSize(fresh)));
    }

    // The hub's size of a repository counts every revision it keeps; a row whose repository the cache
    // holds as a finished model shows what it takes on disk, the size its Local row shows: at once for
    // one found finished, and when a download finishes while the row is shown.
    void finishedRowsShowTheirSizeOnDisk()
    {
        // The search answer carries each repository's size (it asks for expand=usedStorage).
        hub.route("/api/models", [](const TestRequest&) {
            return TestResponse::json(R"([{"_id":"0","id":"acme/Kept-7B","usedStorage":36700000},)"
                                      R"({"_id":"1","id":"acme/Fresh-7B","usedStorage":36700000},)"
                                      R"({"_id":"2","id":"acme/Remote-7B","usedStorage":36700000}])");
        });
        const QString kept = fixture->addHubRepo("acme/Kept-7B", {{"kept.Q4_0.gguf", "k1", 15'700'000}});
        controller->tabSelected(Tab::explore);
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTRY_VERIFY(exploreRow(menu, "acme/Remote-7B") && exploreRow(menu, "acme/Remote-7B")->sizeBytes());
        const auto sizeShown = [menu](const char* id) {
            ExploreRowView* row = exploreRow(menu, QString::fromLatin1(id));
            return row ? row->sizeField()->attributedText().plainText() : QString();
        };
        QTRY_COMPARE(sizeShown("acme/Fresh-7B"), byteFormatter(36'700'000));
        QCOMPARE(sizeShown("acme/Remote-7B"), byteFormatter(36'700'000));
        QCOMPARE(sizeShown("acme/Kept-7B"), byteFormatter(folderSize(kept)));

        const QString fresh = fixture->addHubRepo("acme/Fresh-7B", {{"fresh.Q8_0.gguf", "f1", 2'000'000}});
        hub.routeJson("/api/models/acme/Fresh-7B", R"({"_id":"66b2e1d3f5a7c9e1b3d5f7a9","id":"acme/Fresh-7B","sha":")" +
                                                       FixtureHome::defaultSha().toLatin1() +
                                                       R"(","siblings":[{"rfilename":"fresh.Q8_0.gguf"}]})");
        serveHubTree(hub, "acme/Fresh-7B", FixtureHome::defaultSha(),
                     {{"fresh.Q8_0.gguf", "f1", 2'000'000, QByteArray(64, 'f')}});
        downloads->startDownload(QStringLiteral("acme/Fresh-7B"), 0);
        QTRY_COMPARE(sizeShown("acme/Fresh-7B"), byteFormatter(folderSize(fresh)));
        QCOMPARE(sizeShown("acme/Remote-7B"), byteFormatter(36'700'000));

        // The Local tab says the same of both.
        controller->tabSelected(Tab::local);
        QTRY_VERIFY(visibleRows(menu).contains(QStringLiteral("acme/Fresh-7B")));
        QStringList localSizes;
        for (ModelMenuItemView* row : viewsIn<ModelMenuItemView>(menu))
            localSizes.append(row->sizeField()->attributedText().plainText());
        localSizes.sort();
        QStringList expected{byteFormatter(folderSize(kept)), byteFormatter(folderSize(fresh))};
        expected.sort();
        QCOMPARE(localSizes, expected);
    }

    // HF_HUB_OFFLINE: the Explore tab says the hub is off without asking it anything, and the Local tab
    // works as ever.
    void offlineHubIsNeverAsked()
    {
        const ScopedEnvironment offline{{"HF_HUB_OFFLINE", QByteArray("1")}};
        hub.route("/api/models", [](const TestRequest&) { return TestResponse::json(summaries({"acme/Corvid-8B"})); });
        fixture->addHubRepo("acme/Kept-7B", {{"kept.gguf", "b1", 2000}});
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        controller->tabSelected(Tab::explore);
        QTRY_COMPARE(describeContent(menu, true), (QStringList{topModelsTitle, "info:" + hubOfflineMessage}));
        controller->searchTextChanged(QStringLiteral("corvid"));
        QTest::qWait(500);   // past the pause after typing
        QCOMPARE(describeContent(menu, true).value(1), "info:" + hubOfflineMessage);
        QCOMPARE(hub.requestLog(), QStringList());
        controller->searchTextChanged(QString());
        controller->tabSelected(Tab::local);
        QTRY_VERIFY(visibleRows(menu).contains(QStringLiteral("acme/Kept-7B")));
        QCOMPARE(hub.requestLog(), QStringList());
    }

    void keysSwitchTabsAndReturnDownloads()
    {
        hub.route("/api/models", [](const TestRequest&) {
            return TestResponse::json(summaries({"acme/Corvid-8B-GGUF", "meta/Llama-3-8B"}));
        });
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTRY_VERIFY(searchLine(menu)->hasFocus());
        QWindow* window = menu->windowHandle();
        QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(menu->tabSwitcher()->selectedTab(), Tab::explore);
        QCOMPARE(describeContent(menu, true).value(0), topModelsTitle);
        QTRY_VERIFY(exploreRow(menu, "meta/Llama-3-8B"));
        // Down twice reaches the second result; Return acts as its download button.
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Down);
        QVERIFY(exploreRow(menu, "meta/Llama-3-8B")->isHovered());
        QVERIFY(!exploreRow(menu, "acme/Corvid-8B-GGUF")->isHovered());
        QTest::keyClick(window, Qt::Key_Return);
        // The hub lists no files of it: nothing starts, and the row says why.
        QTRY_VERIFY(exploreRow(menu, "meta/Llama-3-8B")->downloadButton()->currentState().isFailed());
        QVERIFY(started.isEmpty());

        // The tab switcher takes the focus by Tab; Left and Right then pick a segment.
        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(menu->tabSwitcher()->hasFocus());
        QTest::keyClick(window, Qt::Key_Left);
        QCOMPARE(describeContent(menu, true).value(0), QStringLiteral("lmStudioHeader"));
        QTest::keyClick(window, Qt::Key_Right);
        QCOMPARE(describeContent(menu, true).value(0), topModelsTitle);
        // Typing still works once the field has the focus back.
        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(searchLine(menu)->hasFocus());
    }

    void panelStaysOnScreenThroughChanges()
    {
        // Enough models to need scrolling, thirty hub results.
        for (int i = 0; i < 120; ++i)
            fixture->addLMStudioModel("acme", QStringLiteral("Model-%1-7B").arg(i, 3, 10, QLatin1Char('0')),
                                      {{"model.gguf", 1000 + i}});
        QStringList ids;
        for (int i = 0; i < 30; ++i)
            ids.append(QStringLiteral("hub/Result-%1-7B").arg(i));
        hub.route("/api/models", [ids](const TestRequest&) { return TestResponse::json(summaries(ids)); });
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        // Measured once and used for every later layout check, so a change of row width between
        // tabs, sort orders or searches counts as a fault. An empty string from layoutFault()
        // means that none was found.
        const int width = rowWidth(menu);
        QCOMPARE(layoutFault(menu, width), QString());

        // The first header on the Local tab is the one of the LM Studio section, where all 120
        // models are.
        auto* lm = viewsIn<SectionHeaderView>(menu).value(0);
        QTest::mouseClick(lm->sizeButton(), Qt::LeftButton);
        // Each model is one byte larger than the one before, from 1000 for number 000 to 1119 for
        // number 119, so the order by size is unambiguous. The first click puts the smallest on
        // top, the second reverses that.
        QCOMPARE(visibleRows(menu).value(0), QStringLiteral("acme/Model-000-7B"));
        QCOMPARE(layoutFault(menu, width), QString());
        QTest::mouseClick(lm->sizeButton(), Qt::LeftButton);
        QCOMPARE(visibleRows(menu).value(0), QStringLiteral("acme/Model-119-7B"));
        QCOMPARE(layoutFault(menu, width), QString());

        QTest::mouseClick(menu->tabSwitcher()->segment(Tab::explore), Qt::LeftButton);
        QTRY_COMPARE(viewsIn<ExploreRowView>(menu).size(), 30);
        QCOMPARE(layoutFault(menu, width), QString());
        QTest::mouseClick(menu->tabSwitcher()->segment(Tab::local), Qt::LeftButton);
        QCOMPARE(visibleRows(menu).size(), 120);
        QCOMPARE(layoutFault(menu, width), QString());

        searchLine(menu)->setText(QStringLiteral("model-11"));
        // Matches 110 to 119. The numbers are padded to three digits, so number 11 is "Model-011"
        // and does not match; without padding there would be eleven rows.
        QCOMPARE(visibleRows(menu).size(), 10);
        QCOMPARE(layoutFault(menu, width), QString());
        const int filteredHeight = menu->height();
        searchLine(menu)->clear();
        QCOMPARE(visibleRows(menu).size(), 120);
        QCOMPARE(layoutFault(menu, width), QString());
        // The panel must grow again once the filter is gone, rather than keep the height that
        // fitted ten rows.
        QVERIFY(menu->height() > filteredHeight);
    }

private:
    // The hub's detail and tree of acme/Fresh-7B: its one file, as the fixture puts it in the cache.
    void serveFreshListing()
    {
        hub.routeJson("/api/models/acme/Fresh-7B", R"({"_id":"66b2e1d3f5a7c9e1b3d5f7a9","id":"acme/Fresh-7B","sha":")" +
                                                       FixtureHome::defaultSha().toLatin1() +
                                                       R"(","siblings":[{"rfilename":"fresh.gguf"}]})");
        serveHubTree(hub, "acme/Fresh-7B", FixtureHome::defaultSha(),
                     {{"fresh.gguf", "b1", 2000, QByteArray(64, 'b')}});
    }

    // Ids of the downloads reported as queued in the current test, in order; init() empties it.
    QStringList started;
    TestHttpServer hub;
    // Members are destroyed in reverse order of declaration, so the controller goes before the
    // catalogue and the manager. Keep it last.
    std::unique_ptr<DownloadManager> downloads;
    Catalogue catalogue;
    std::unique_ptr<MenuController> controller;
};

int main(int argc, char** argv)
{
    // The store roots follow HOME, which must point at the fixture before anything reads them.
    FixtureHome home;
    fixture = &home;
    QApplication app(argc, argv);
    // Constructed after the fixture and the application, and so destroyed before them: its
    // Catalogue member never outlives the home directory it reads.
    TestMenuExplore test;
    // Returns the number of failed tests, so the process exits with 0 only when all have passed.
    return QTest::qExec(&test, argc, argv);
}

#include "test_menu_explore.moc"
