#include "app/AppDelegate.h"
#include "app/TrayToolTip.h"
#include "app/WelcomeOffer.h"
#include "app/WelcomePopover.h"
#include "download/DownloadJournal.h"
#include "menu/MenuController.h"
#include "platform/Alerts.h"
#include "platform/Preferences.h"
#include "views/MenuPanel.h"
#include "views/SearchFieldView.h"

#include "platform/DBusMenuExporter.h"
#include "platform/StatusNotifierItem.h"
#include "views/CommandRowView.h"

#include "support/NotificationBus.h"
#include "support/ShownAlerts.h"

#include <QCloseEvent>
#include <QDBusMessage>
#include <QLineEdit>
#include <QTimer>

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <optional>

// A StatusNotifierWatcher, as a panel's tray runs it: it records the items that register.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
public:
    QStringList items;
public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) { items.append(service); }
};

class WindowThatStaysOpen : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

class AppDelegateTest : public QObject {
    Q_OBJECT

private:
    // Removed together with the test object, so it outlives the delegates that the tests create on
    // the stack.
    QTemporaryDir home;
    std::unique_ptr<alerts::ShownAlerts> shownAlerts;
    // Empty means that quit was not called, which a plain int could not tell apart from status 0.
    std::optional<int> quitStatus;

    // A wait of 200 with a poll interval of 10 leaves room for about twenty probes and still keeps
    // the tests short. The quit callback stores the status instead of ending the test process.
    AppDelegate::Options options(std::function<bool()> trayAvailable)
    {
        AppDelegate::Options result;
        result.trayWait = 200;
        result.trayPollInterval = 10;
        result.isSystemTrayAvailable = std::move(trayAvailable);
        result.quit = [this](int status) { quitStatus = status; };
        result.welcome = {20, 60000, 0};
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/.local/state")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
        for (const char* name : {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME"})
            qunsetenv(name);
        // An earlier run left a download unfinished: the app starts with it paused.
        QVERIFY(saveDownloadState(SavedDownload{QStringLiteral("acme/Paused-1B"),
                                                QStringLiteral("0123456789abcdef0123456789abcdef01234567"),
                                                {DownloadFile{QStringLiteral("model.gguf"), 0, std::nullopt}},
                                                1000,
                                                {}}));
        QCoreApplication::setOrganizationName(QStringLiteral("larkspan"));
        QCoreApplication::setApplicationName(QStringLiteral("larkspan"));
        shownAlerts = std::make_unique<alerts::ShownAlerts>(0);
    }

    // Qt Test runs this before each test function and again before each data row, so no row sees
    // the alerts or the quit status of an earlier one.
    void init()
    {
        shownAlerts->shown.clear();
        quitStatus.reset();
        // Marked as seen by default; the tests that need the welcome set this back to false before
        // they build their delegate.
        setPreferenceBool(hasSeenWelcomePopoverKey, true);
    }

    void cleanup()
    {
        if (WelcomePopover* popover = activeWelcomePopover())
            popover->close();
        // The check is repeated while events are processed, so a popover whose deletion is
        // deferred is gone before the next test asks for the active one.
        QTRY_VERIFY(activeWelcomePopover() == nullptr);
    }

    void withoutATrayItTellsByANotificationAndKeepsWaiting()
    {
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        NotificationServer server(bus.connect(QStringLiteral("server")));
        QVERIFY(server.isRegistered());
        bool trayThere = false;
        AppDelegate::Options waiting = options([&trayThere] { return trayThere; });
        waiting.notificationBus = bus.connect(QStringLiteral("app"));
        waiting.trayBus = waiting.notificationBus;
        waiting.hostDrawsMenu = false;
        AppDelegate delegate(waiting);
        delegate.start();
        QTRY_COMPARE(server.shown.size(), 1);
        QCOMPARE(server.shown.first().summary, QStringLiteral("No system tray was found."));
        // Never a dialog at login, never an exit: the panel may still come.
        QVERIFY(shownAlerts->shown.isEmpty());
        QTest::qWait(300);
        QCOMPARE(server.shown.size(), 1);
        QVERIFY(!quitStatus);
        QVERIFY(delegate.trayIcon() == nullptr);
        trayThere = true;
        QTRY_VERIFY(delegate.trayIcon() != nullptr);
        QVERIFY(delegate.controller() != nullptr);
    }

    void whereTheHostDrawsTheMenuTheItemIsThatMenu()
    {
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        NotificationServer server(bus.connect(QStringLiteral("server")));
        QVERIFY(server.isRegistered());
        setPreferenceBool(hasSeenWelcomePopoverKey, false);
        AppDelegate::Options hosted = options([] { return false; });
        hosted.trayBus = bus.connect(QStringLiteral("app"));
        hosted.notificationBus = hosted.trayBus;
        hosted.hostDrawsMenu = true;
        AppDelegate delegate(hosted);
        delegate.start();
        // The welcome is a notification only: a popover could not be placed beside the icon.
        QTRY_COMPARE(server.shown.size(), 1);
        QCOMPARE(server.shown.first().summary, QStringLiteral("Larkspan lives here!"));
        QVERIFY(activeWelcomePopover() == nullptr);
        // The item is there at once, before any tray: a panel that starts later finds it.
        QVERIFY(delegate.statusNotifierItem() != nullptr);
        QVERIFY(delegate.trayIcon() == nullptr);
        const QString service = delegate.statusNotifierItem()->serviceName();

        // A tray that starts late takes the item's registration.
        QDBusConnection panel = bus.connect(QStringLiteral("panel"));
        Watcher watcher;
        QVERIFY(
            panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, QDBusConnection::ExportAllSlots));
        QVERIFY(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        QTRY_COMPARE(watcher.items, QStringList{service});

        // What a host reads: an item that is a menu, and that menu's entries.
        // (The calls wait in an event loop: the item answers them from this same thread.)
        const auto property = [&](const QString& name) {
            QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << QStringLiteral("org.kde.StatusNotifierItem") << name;
            const QDBusMessage got = panel.call(get, QDBus::BlockWithGui);
            return got.arguments().isEmpty() ? QVariant() : got.arguments().first().value<QDBusVariant>().variant();
        };
        QCOMPARE(property(QStringLiteral("ItemIsMenu")).toBool(), true);
        // A host that turns a click into Activate (KDE Plasma) hears "no such method" and opens the menu.
        QDBusMessage activate =
            QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                           QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate << 10 << 10;
        const QDBusMessage refused = panel.call(activate, QDBus::BlockWithGui);
        QCOMPARE(refused.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        const QString menuPath = property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        QCOMPARE(menuPath, QStringLiteral("/MenuBar"));
        QDBusMessage layout = QDBusMessage::createMethodCall(
            service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        layout << 0 << -1 << QStringList();
        const QDBusMessage answer = panel.call(layout, QDBus::BlockWithGui);
        QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        const DBusMenuLayoutItem root = qdbus_cast<DBusMenuLayoutItem>(answer.arguments().at(1));
        QStringList labels;
        int quitID = -1;
        for (const DBusMenuLayoutItem& child : root.children) {
            const QString label = child.properties.value(QStringLiteral("label")).toString();
            labels.append(label);
            if (label == QStringLiteral("Quit Larkspan"))
                quitID = child.id;
        }
        QCOMPARE(labels.first(), QStringLiteral("Search and Sort Models…"));
        QVERIFY(labels.contains(QStringLiteral("LM Studio (0)")));
        QVERIFY(quitID > 0);

        // A click in the host's menu is the entry's: Quit ends the app.
        QDBusMessage click = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("Event"));
        click << quitID << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << uint(0);
        QCOMPARE(panel.call(click, QDBus::BlockWithGui).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(quitStatus, std::optional<int>(0));
    }

    void aPanelOpenedFromElsewhereGoesToTheTraysEnd_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1280, 800);
        QTest::newRow("top panel") << QRect(0, 30, 1280, 770) << QPoint(1279, 30);
        QTest::newRow("bottom panel") << QRect(0, 0, 1280, 760) << QPoint(1279, 759);
        QTest::newRow("left panel") << QRect(48, 0, 1232, 800) << QPoint(48, 799);
        QTest::newRow("right panel") << QRect(0, 0, 1232, 800) << QPoint(1231, 799);
        QTest::newRow("no panel") << screen << QPoint(1279, 0);
    }

    void aPanelOpenedFromElsewhereGoesToTheTraysEnd()
    {
        // Under a tray that tells no geometry, before any click on the icon said where it is.
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        QCOMPARE(trayCornerGuess(QRect(0, 0, 1280, 800), available), expected);
    }

    void quitEndsTheAppWithThePanelOpen_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("the row") << false;
        QTest::newRow("Ctrl+Q") << true;
    }

    void quitEndsTheAppWithThePanelOpen()
    {
        QFETCH(bool, byKey);
        AppDelegate delegate(options([] { return true; }));
        delegate.start();
        // A window that declines to close, as the panel itself does where it is a window (a close
        // only hides it) and as a tray's own icon window may.
        WindowThatStaysOpen other;
        other.show();
        MenuPanel* menu = delegate.controller()->menu();
        delegate.showMenu();
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTimer::singleShot(50, menu, [menu, byKey] {
            if (byKey)
                QTest::keyClick(menu->searchField()->searchField(), Qt::Key_Q, Qt::ControlModifier);
            else
                menu->quitRow()->activate();
        });
        // Were the quit to wait for every window to close, that window would keep the loop running
        // into this guard.
        QTimer::singleShot(3000, [] { QCoreApplication::exit(7); });
        QCOMPARE(QCoreApplication::exec(), 0);
        menu->close();
    }

    void aTrayThatAppearsDuringTheWaitIsUsed()
    {
        int probes = 0;
        // The first five probes answer no and the sixth yes. At an interval of 10 that falls well
        // inside the wait of 200.
        AppDelegate delegate(options([&probes] { return ++probes > 5; }));
        delegate.start();
        QVERIFY(delegate.trayIcon() == nullptr);
        QTRY_VERIFY(delegate.trayIcon() != nullptr);
        QTest::qWait(300);   // past the whole wait: no alert, no quit
        QVERIFY(shownAlerts->shown.isEmpty());
        QVERIFY(!quitStatus);
        QVERIFY(delegate.controller() != nullptr);
    }

    void launchPutsTheCubeInTheTray()
    {
        AppDelegate delegate(options([] { return true; }));
        delegate.start();
        QSystemTrayIcon* item = delegate.trayIcon();
        QVERIFY(item);
        // The paused download is the one that initTestCase saved, so this also shows that the
        // delegate has loaded it at launch.
        QCOMPARE(item->toolTip(), QStringLiteral("Larkspan — 1 download paused"));
        QVERIFY(!item->icon().isNull());
        // With a pixmap of exactly the asked size, the icon need not be scaled for a panel of that
        // size.
        for (int size : {16, 22, 32, 48})
            QVERIFY2(item->icon().availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
        QVERIFY(item->contextMenu() == nullptr);
        QVERIFY(delegate.controller() && delegate.controller()->menu());
        QVERIFY(shownAlerts->shown.isEmpty());
    }

    // A queued download counts as downloading, and completed or failed ones count as neither kind.
    // The mixed row puts the paused state between two running ones, so the count cannot depend on
    // order. The rows also cover singular and plural: "1 model" but "2 models".
    void toolTipCountsRunningAndPausedDownloads_data()
    {
        QTest::addColumn<QList<DownloadState>>("states");
        QTest::addColumn<QString>("toolTip");
        const DownloadState running = DownloadState::downloading(0.5, 50, 100, 10);
        const DownloadState paused = DownloadState::paused(0.5, 50, 100);
        QTest::newRow("none") << QList<DownloadState>{} << "Larkspan";
        QTest::newRow("ended ones do not count")
            << QList<DownloadState>{DownloadState::completed(), DownloadState::failed(QStringLiteral("x"))}
            << "Larkspan";
        QTest::newRow("one queued") << QList<DownloadState>{DownloadState::queued()}
                                    << "Larkspan — downloading 1 model";
        QTest::newRow("two running, one paused")
            << QList<DownloadState>{running, paused, running} << "Larkspan — downloading 2 models, 1 download paused";
        QTest::newRow("two paused") << QList<DownloadState>{paused, paused} << "Larkspan — 2 downloads paused";
    }
    void toolTipCountsRunningAndPausedDownloads()
    {
        QFETCH(QList<DownloadState>, states);
        QFETCH(QString, toolTip);
        QCOMPARE(trayToolTip(states), toolTip);
    }

    void firstLaunchOffersTheWelcomePopover()
    {
        setPreferenceBool(hasSeenWelcomePopoverKey, false);
        AppDelegate delegate(options([] { return true; }));
        delegate.start();
        // Checked right after start, before the popover is awaited: the flag has to be set by the
        // launch itself and not by closing the welcome.
        QVERIFY(preferenceBool(hasSeenWelcomePopoverKey));
        QTRY_VERIFY(activeWelcomePopover() != nullptr && activeWelcomePopover()->isVisible());
        // The first click on the cube does what the welcome asks: the welcome goes, the menu opens.
        const QPointer<WelcomePopover> welcome = activeWelcomePopover();
        // Emitting the icon's own signal takes the place of a real click, which a test cannot make
        // on the desktop's panel.
        Q_EMIT delegate.trayIcon()->activated(QSystemTrayIcon::Trigger);
        MenuPanel* menu = delegate.controller()->menu();
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // A QPointer turns null on deletion, so the popover has to be destroyed here and not
        // merely hidden.
        QTRY_VERIFY(welcome.isNull());
        menu->close();
    }

    void aRequestFromASecondStartOpensTheMenu()
    {
        // Still waiting for a tray: there is no icon to open a menu beside, and nothing breaks.
        {
            // The inner scope destroys this delegate before the next one is built, so its running
            // wait cannot end in an alert or a quit during the later checks.
            AppDelegate waiting(options([] { return false; }));
            waiting.start();
            waiting.showMenu();
            QVERIFY(waiting.controller() == nullptr);
        }

        setPreferenceBool(hasSeenWelcomePopoverKey, false);
        AppDelegate delegate(options([] { return true; }));
        delegate.start();
        QTRY_VERIFY(activeWelcomePopover() != nullptr && activeWelcomePopover()->isVisible());
        const QPointer<WelcomePopover> welcome = activeWelcomePopover();
        MenuPanel* menu = delegate.controller()->menu();

        // Opened as a click on the icon opens it, and the welcome goes.
        delegate.showMenu();
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY(menu->searchField() && menu->searchField()->isVisible());
        QTRY_VERIFY(welcome.isNull());
        // Unlike a click, a second request leaves the open menu open.
        delegate.showMenu();
        // Lets queued events run first, so that a close which was only posted would show in the
        // check that follows.
        QCoreApplication::processEvents();
        QVERIFY(menu->isVisible());
        menu->close();
    }

    void trayIconStandsOutOnAnyPanel_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("ratio");
        // Four sizes at two pixel ratios give eight rows, named like "16 px at 2x".
        for (int size : {16, 22, 32, 64}) {
            for (qreal ratio : {1.0, 2.0})
                QTest::addRow("%d px at %gx", size, ratio) << size << ratio;
        }
    }
    void trayIconStandsOutOnAnyPanel()
    {
        QFETCH(int, size);
        QFETCH(qreal, ratio);
        const QPixmap icon = statusItemPixmap(size, ratio);
        // This size is already divided by the pixel ratio: a pixmap of 32 by 32 physical pixels at
        // ratio 2 measures 16 by 16.
        QCOMPARE(icon.deviceIndependentSize(), QSizeF(size, size));
        // Relative luminance and contrast ratio as accessibility guidelines define them.
        const auto luminance = [](const QColor& c) {
            const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        // The backgrounds include dark and light ones, since an all-dark icon would vanish on the
        // former and an all-light one on the latter.
        for (const QColor panel : {QColor(Qt::black), QColor(Qt::white), QColor(46, 52, 64), QColor(220, 220, 220)}) {
            QImage shown(icon.size(), QImage::Format_RGB32);
            shown.fill(panel);
            QPainter painter(&shown);
            painter.drawImage(QPoint(0, 0), icon.toImage());
            painter.end();
            const qreal background = luminance(panel);
            // Counted afresh for each background, so a good result on one cannot make up for a
            // poor one on another. For a 16 px icon at 1x the bar is 256 / 16 = 16 pixels.
            int standing = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    const qreal l = luminance(shown.pixelColor(x, y));
                    // The lighter luminance goes on top, so the ratio starts at 1 for a pixel
                    // equal to the background and reaches 1.05 / 0.05 = 21 for white on black.
                    // Untouched background therefore never counts.
                    const qreal ratioToPanel = (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05);
                    standing += ratioToPanel >= 3.0 ? 1 : 0;
                }
            }
            // One pixel in sixteen of the icon's square is well more than a faint fringe: the cube's
            // edges themselves stand out.
            QVERIFY2(standing >= shown.width() * shown.height() / 16,
                     qPrintable(QStringLiteral("%1 of %2 pixels stand out on %3")
                                    .arg(standing)
                                    .arg(shown.width() * shown.height())
                                    .arg(panel.name())));
        }
    }

    void clicksOpenAndCloseTheMenu_data()
    {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<bool>("opens");
        QTest::newRow("left click") << QSystemTrayIcon::Trigger << true;
        QTest::newRow("right click") << QSystemTrayIcon::Context << true;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << false;
        QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
    }

    void clicksOpenAndCloseTheMenu()
    {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(bool, opens);
        AppDelegate delegate(options([] { return true; }));
        delegate.start();
        MenuPanel* menu = delegate.controller()->menu();

        Q_EMIT delegate.trayIcon()->activated(reason);
        if (!opens) {
            // There is no event to wait for when nothing should happen, so a fixed pause gives a
            // wrongly opened menu time to appear.
            QTest::qWait(50);
            QVERIFY(!menu->isVisible());
            return;
        }
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY(menu->searchField() && menu->searchField()->isVisible());

        // Repeating the same activation has to close the menu, so the left and the right click are
        // each tested as a toggle.
        Q_EMIT delegate.trayIcon()->activated(reason);
        QTRY_VERIFY(!menu->isVisible());
    }
};

// Creates the application object and runs the private slots as tests. The class is declared in a
// source file, so its moc output has to be included after it.
QTEST_MAIN(AppDelegateTest)
#include "test_app_delegate.moc"
