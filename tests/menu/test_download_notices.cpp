// The menu's word on downloads that end while it is closed, through the real menu, a real download
// manager and a local hub: what it says, only when nobody saw the row change, and the row a click on
// the notice opens the menu on.

#include "ExploreDownloadsTest.h"
#include "MenuTestSupport.h"
#include "support/FixtureHome.h"
#include "support/HubRepoFixture.h"
#include "support/TestHttpServer.h"

#include "download/Download.h"
#include "views/DownloadChoiceList.h"
#include "views/DownloadChoiceRow.h"
#include "views/DownloadStateButton.h"
#include "views/SearchFieldView.h"
#include "views/TabSwitcherView.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

using namespace menutest;

namespace {

FixtureHome* fixture = nullptr;
const QString sha = QStringLiteral("3c5e7a9c1e3a5c7e9a1c3e5a7c9e1a3c5e7a9c1e");

}   // namespace

class TestDownloadNotices : public ExploreDownloadsTest {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(startHub()); }
    void cleanup()
    {
        closeAll();
        fixture->clearStores();
    }

    // The user picks a quantisation (that the hub then cannot serve) and closes the menu: the end is announced
    // with the model's name and the choice. With the menu open the row says it, and nothing else does.
    void endWhileClosedIsAnnounced_data()
    {
        QTest::addColumn<QString>("repo");
        QTest::addColumn<bool>("served");   // false: the picked file is missing on the hub
        QTest::addColumn<bool>("closeMenu");
        QTest::addColumn<QString>("text");   // the start of the announcement; empty: none
        QTest::newRow("completed, closed") << "acme/Plover-1B-GGUF" << true << true << "Downloaded Plover 1B (Q8_0)";
        QTest::newRow("completed, open") << "acme/Plover-1B-GGUF" << true << false << "";
        QTest::newRow("failed, closed") << "nobody/Wren-3B" << false << true
                                        << "Download of Wren 3B (Q8_0) failed: Model file not found.";
    }
    void endWhileClosedIsAnnounced()
    {
        QFETCH(QString, repo);
        QFETCH(bool, served);
        QFETCH(bool, closeMenu);
        QFETCH(QString, text);
        {
            const QByteArray q8 = patternedBytes(512 * 1024, 3);
            const QString q8Name = QStringLiteral("plover-1b.Q8_0.gguf");
            const QByteArray etag = '"' + gitBlobId(q8) + '"';
            serveHubRepo(hub, repo, sha,
                         {{QStringLiteral("README.md"), QByteArray("# Plover\n"), false},
                          {QStringLiteral("plover-1b.Q4_K_M.gguf"), QByteArray(64 * 1024, '4'), true},
                          {q8Name, q8, false}});
            // The pick trickles, so the menu is closed while it runs.
            hub.route(QStringLiteral("/") + repo + QStringLiteral("/resolve/") + sha + QLatin1Char('/') + q8Name,
                      [q8, etag, served](const TestRequest& request) {
                          // How the hub answers for a file that is not there at the commit.
                          if (!served) {
                              TestResponse missing = TestResponse::text("Entry not found", 404)
                                                         .withHeader("X-Error-Code", "EntryNotFound")
                                                         .withHeader("X-Error-Message", "Entry not found")
                                                         .withHeader("X-Repo-Commit", sha.toLatin1());
                              missing.chunkSize = 1;
                              missing.chunkIntervalMs = 30;
                              return missing;
                          }
                          TestResponse response = TestResponse::file(q8, request, etag);
                          response.chunkSize = 64 * 1024;
                          response.chunkIntervalMs = 30;
                          return response;
                      });
        }
        MenuPanel* menu = openExplore({repo});
        QSignalSpy announced(controller.get(), &MenuController::downloadEndedUnseen);
        ExploreRowView* row = exploreRow(menu, repo);
        QVERIFY(row);
        QTest::mouseClick(row->downloadButton(), Qt::LeftButton);
        {
            QTRY_VERIFY(row->choiceList() && row->choiceList()->isVisible());
            DownloadChoiceList* list = row->choiceList();
            // Q4_K_M, Q4_K_M in LM Studio, Q8_0, …
            QTest::mouseClick(list->rows().at(2), Qt::LeftButton);
            if (served)
                QTRY_VERIFY(row->downloadButton()->currentState().isDownloading());
        }
        if (closeMenu)
            menutest::closeMenu(menu);
        const QPointer<ExploreRowView> watched = row;
        QTRY_VERIFY_WITH_TIMEOUT(watched && (watched->downloadButton()->currentState().isCompleted() ||
                                             watched->downloadButton()->currentState().isFailed()),
                                 20000);
        QTest::qWait(20);
        if (text.isEmpty()) {
            QCOMPARE(announced.size(), 0);
            return;
        }
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.at(0).at(0).toString(), repo);
        const QString said = announced.at(0).at(1).toString();
        QCOMPARE(said, text);
    }

    // A click on the notice: the menu opens on the Explore tab searching for the repository, and its
    // row, once listed, is the highlighted one.
    void revealOpensTheExploreTabOnTheRow()
    {
        const QString repo = QStringLiteral("acme/Plover-1B-GGUF");
        MenuPanel* menu = openExplore({QStringLiteral("acme/Other-1B"), repo});
        controller->tabSelected(Tab::local);
        menutest::closeMenu(menu);

        controller->revealDownload(repo);
        QVERIFY(openMenu(menu));
        QCOMPARE(menu->tabSwitcher()->selectedTab(), Tab::explore);
        QCOMPARE(menu->searchField()->searchField()->text(), repo);
        QTRY_VERIFY(exploreRow(menu, repo) != nullptr);
        QTRY_COMPARE(menu->highlightedRow(), static_cast<QWidget*>(exploreRow(menu, repo)));
        QVERIFY(exploreRow(menu, repo)->isVisibleTo(menu));
    }
};

int main(int argc, char** argv)
{
    FixtureHome home;
    fixture = &home;
    qunsetenv("XDG_STATE_HOME");
    QApplication app(argc, argv);
    TestDownloadNotices test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_download_notices.moc"
