// What the application tells outside its menu: the tray icon's arc while downloads run, a download's
// end as a desktop notification whose click opens the menu on its row, and the welcome said as a
// notification where the tray gives no place for a popover. Notifications go to a stand-in server on
// a private bus.

#include "app/AppDelegate.h"
#include "app/TrayProgress.h"
#include "app/WelcomeOffer.h"
#include "app/WelcomePopover.h"
#include "menu/MenuController.h"
#include "platform/DesktopNotifications.h"
#include "platform/Preferences.h"
#include "views/MenuPanel.h"
#include "views/SearchFieldView.h"
#include "views/TabSwitcherView.h"

#include "support/NotificationBus.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// Pixels of the arc's colour in the left and the right half of the icon's lower right badge.
std::pair<int, int> arcPixels(const QImage& image)
{
    int left = 0;
    int right = 0;
    const int side = image.width();
    const int badge = int(side * 0.6);
    const QColor arc = statusItemProgressColor;
    for (int y = side - badge; y < side; ++y) {
        for (int x = side - badge; x < side; ++x) {
            const QColor c = image.pixelColor(x, y);
            const bool isArc = c.alpha() > 200 && std::abs(c.red() - arc.red()) < 24 &&
                               std::abs(c.green() - arc.green()) < 24 && std::abs(c.blue() - arc.blue()) < 24;
            if (!isArc)
                continue;
            (x < side - badge / 2 ? left : right) += 1;
        }
    }
    return {left, right};
}

}   // namespace

class NoticesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/.local/state")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
        qputenv("HF_HUB_CACHE", (home.path() + QStringLiteral("/hub")).toUtf8());
        // No hub: the Explore tab's search fails at once, which is all these tests need of it.
        qputenv("HF_ENDPOINT", "http://127.0.0.1:9/");
        QCoreApplication::setOrganizationName(QStringLiteral("larkspan"));
        QCoreApplication::setApplicationName(QStringLiteral("larkspan"));
    }

    void cleanup()
    {
        if (WelcomePopover* popover = activeWelcomePopover())
            popover->close();
        QTRY_VERIFY(activeWelcomePopover() == nullptr);
    }

    // A paused download is unfinished: the arc stays, frozen where the pause left it.
    void progressCountsUnfinishedDownloads_data()
    {
        QTest::addColumn<QList<DownloadState>>("states");
        QTest::addColumn<double>("progress");   // -1: none
        QTest::newRow("nothing") << QList<DownloadState>{} << -1.0;
        QTest::newRow("ended only") << QList<DownloadState>{DownloadState::completed(),
                                                            DownloadState::failed(QStringLiteral("x"))}
                                    << -1.0;
        QTest::newRow("paused alone keeps its arc")
            << QList<DownloadState>{DownloadState::paused(0.5, 50, 100), DownloadState::completed(),
                                    DownloadState::failed(QStringLiteral("x"))}
            << 0.5;
        QTest::newRow("paused by a lost connection, no total yet")
            << QList<DownloadState>{DownloadState::paused(0, 0, 0, QStringLiteral("Connection lost."))} << 0.0;
        QTest::newRow("queued, nothing known yet") << QList<DownloadState>{DownloadState::queued()} << 0.0;
        QTest::newRow("two running and one paused, by their bytes")
            << QList<DownloadState>{DownloadState::downloading(0.5, 100, 200, 1),
                                    DownloadState::downloading(0.1, 100, 600, 1), DownloadState::paused(0.9, 200, 200)}
            << 0.4;
    }
    void progressCountsUnfinishedDownloads()
    {
        QFETCH(QList<DownloadState>, states);
        QFETCH(double, progress);
        const std::optional<double> found = trayProgress(states);
        QCOMPARE(found.has_value(), progress >= 0);
        if (found)
            QCOMPARE(*found, progress);
        // The icon the tray shows for it carries the arc exactly when some bytes are in.
        const auto [left, right] = arcPixels(statusItemPixmap(32, 1.0, found).toImage());
        QCOMPARE(left + right > 0, progress > 0);
    }

    // The arc runs clockwise from twelve o'clock: at a half it fills the badge's right half only.
    void iconCarriesTheProgressArc_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("ratio");
        for (int size : {22, 32, 64})
            for (qreal ratio : {1.0, 2.0})
                QTest::addRow("%d px at %gx", size, ratio) << size << ratio;
    }
    void iconCarriesTheProgressArc()
    {
        QFETCH(int, size);
        QFETCH(qreal, ratio);
        const auto [noneLeft, noneRight] = arcPixels(statusItemPixmap(size, ratio).toImage());
        QCOMPARE(noneLeft + noneRight, 0);
        const auto [halfLeft, halfRight] = arcPixels(statusItemPixmap(size, ratio, 0.5).toImage());
        QCOMPARE(halfLeft, 0);
        QVERIFY2(halfRight > 0, qPrintable(QString::number(halfRight)));
        const auto [fullLeft, fullRight] = arcPixels(statusItemPixmap(size, ratio, 1.0).toImage());
        QVERIFY(fullLeft > 0 && fullRight >= halfRight);
    }

    // Offscreen, as under a StatusNotifierItem host, the icon has no geometry: the welcome goes to the
    // notification server, and the popover shows only when there is none.
    void welcomeWithoutIconPlaceIsANotification_data()
    {
        QTest::addColumn<bool>("serverRuns");
        QTest::newRow("a notification server") << true;
        QTest::newRow("no notification server") << false;
    }
    void welcomeWithoutIconPlaceIsANotification()
    {
        QFETCH(bool, serverRuns);
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        std::optional<NotificationServer> server;
        if (serverRuns)
            server.emplace(bus.connect(QStringLiteral("server")));
        DesktopNotifications notifications(bus.connect(QStringLiteral("client")));
        setPreferenceBool(hasSeenWelcomePopoverKey, false);
        QSystemTrayIcon button;
        QVERIFY(button.geometry().isEmpty());

        showWelcomePopoverIfNeeded(&button, WelcomeTiming{20, 60000, 0}, &notifications);
        QVERIFY(preferenceBool(hasSeenWelcomePopoverKey));
        if (!serverRuns) {
            QTRY_VERIFY(activeWelcomePopover() != nullptr && activeWelcomePopover()->isVisible());
            return;
        }
        QTRY_COMPARE(server->shown.size(), 1);
        QCOMPARE(server->shown.at(0).summary, QStringLiteral("Larkspan lives here!"));
        QVERIFY(server->shown.at(0).body.contains(QStringLiteral("cube")));
        QTest::qWait(100);
        QVERIFY(activeWelcomePopover() == nullptr);
    }

    // A download that ended while the menu was closed is announced; clicking the notice opens the menu
    // on the Explore tab, searching for that repository.
    void clickedDownloadNoticeOpensTheMenuOnItsRow()
    {
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        NotificationServer server(bus.connect(QStringLiteral("server")));
        setPreferenceBool(hasSeenWelcomePopoverKey, true);
        AppDelegate::Options options;
        options.isSystemTrayAvailable = [] { return true; };
        options.quit = [](int) {};
        options.notificationBus = bus.connect(QStringLiteral("client"));
        AppDelegate delegate(options);
        delegate.start();
        MenuController* controller = delegate.controller();
        QVERIFY(controller);

        Q_EMIT controller->downloadEndedUnseen(QStringLiteral("acme/Plover-1B-GGUF"),
                                               QStringLiteral("Downloaded Plover 1B (Q8_0)"));
        QTRY_COMPARE(server.shown.size(), 1);
        QCOMPARE(server.shown.at(0).summary, QStringLiteral("Downloaded Plover 1B (Q8_0)"));
        MenuPanel* menu = controller->menu();
        QVERIFY(!menu->isVisible());

        server.invokeAction(server.shown.at(0).id, QStringLiteral("default"));
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(menu->tabSwitcher() && menu->searchField());
        QCOMPARE(menu->tabSwitcher()->selectedTab(), Tab::explore);
        QCOMPARE(menu->searchField()->searchField()->text(), QStringLiteral("acme/Plover-1B-GGUF"));
        menu->close();
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    NoticesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_notices.moc"
