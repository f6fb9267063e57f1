#include "app/AppDelegate.h"
#include "app/WelcomeOffer.h"
#include "app/WelcomePopover.h"
#include "menu/MenuController.h"
#include "platform/Alerts.h"
#include "platform/Preferences.h"
#include "views/MenuPanel.h"
#include "views/SearchFieldView.h"

#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class AppDelegateTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    QList<AlertSpec> alerts;
    std::optional<int> quitStatus;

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
        QCoreApplication::setOrganizationName(QStringLiteral("larkspan"));
        QCoreApplication::setApplicationName(QStringLiteral("larkspan"));
        setAlertPresenterForTesting([this](const AlertSpec& alert, std::function<void(int)> reply) {
            alerts.append(alert);
            reply(0);
        });
    }

    void init()
    {
        alerts.clear();
        quitStatus.reset();
        setPreferenceBool(hasSeenWelcomePopoverKey, true);
    }

    void cleanup()
    {
        if (WelcomePopover* popover = activeWelcomePopover())
            popover->close();
        QTRY_VERIFY(activeWelcomePopover() == nullptr);
    }

    void withoutATrayItAlertsAndQuitsWithAFailureStatus()
    {
        int probes = 0;
        AppDelegate delegate(options([&probes] {
            ++probes;
            return false;
        }));
        delegate.applicationDidFinishLaunching();
        QVERIFY(!quitStatus);   // it waits for a panel that may start later
        QTRY_COMPARE(quitStatus, std::optional<int>(1));
        QVERIFY(probes > 2);
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.first().style, AlertSpec::Style::critical);
        QVERIFY(alerts.first().messageText.contains(QStringLiteral("system tray"), Qt::CaseInsensitive));
        QVERIFY(delegate.statusItem() == nullptr);
        QVERIFY(delegate.controller() == nullptr);
    }

    void aTrayThatAppearsDuringTheWaitIsUsed()
    {
        int probes = 0;
        AppDelegate delegate(options([&probes] { return ++probes > 5; }));
        delegate.applicationDidFinishLaunching();
        QVERIFY(delegate.statusItem() == nullptr);
        QTRY_VERIFY(delegate.statusItem() != nullptr);
        QTest::qWait(300);   // past the whole wait: no alert, no quit
        QVERIFY(alerts.isEmpty());
        QVERIFY(!quitStatus);
        QVERIFY(delegate.controller() != nullptr);
    }

    void launchPutsTheCubeInTheTray()
    {
        AppDelegate delegate(options([] { return true; }));
        delegate.applicationDidFinishLaunching();
        QSystemTrayIcon* item = delegate.statusItem();
        QVERIFY(item);
        QCOMPARE(item->toolTip(), QStringLiteral("Larkspan"));
        QVERIFY(!item->icon().isNull());
        for (int size : {16, 22, 32, 48})
            QVERIFY2(item->icon().availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
        QVERIFY(item->contextMenu() == nullptr);
        QVERIFY(delegate.controller() && delegate.controller()->menu());
        QVERIFY(alerts.isEmpty());
    }

    void firstLaunchOffersTheWelcomePopover()
    {
        setPreferenceBool(hasSeenWelcomePopoverKey, false);
        AppDelegate delegate(options([] { return true; }));
        delegate.applicationDidFinishLaunching();
        QVERIFY(preferenceBool(hasSeenWelcomePopoverKey));
        QTRY_VERIFY(activeWelcomePopover() != nullptr && activeWelcomePopover()->isVisible());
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
        delegate.applicationDidFinishLaunching();
        MenuPanel* menu = delegate.controller()->menu();

        Q_EMIT delegate.statusItem()->activated(reason);
        if (!opens) {
            QTest::qWait(50);
            QVERIFY(!menu->isVisible());
            return;
        }
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY(menu->searchField() && menu->searchField()->isVisible());

        Q_EMIT delegate.statusItem()->activated(reason);
        QTRY_VERIFY(!menu->isVisible());
    }
};

QTEST_MAIN(AppDelegateTest)
#include "test_app_delegate.moc"
