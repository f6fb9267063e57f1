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

#include "support/ShownAlerts.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <optional>

class AppDelegateTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    std::unique_ptr<alerts::ShownAlerts> shownAlerts;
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

    void init()
    {
        shownAlerts->shown.clear();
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
        delegate.start();
        QVERIFY(!quitStatus);   // it waits for a panel that may start later
        QTRY_COMPARE(quitStatus, std::optional<int>(1));
        QVERIFY(probes > 2);
        QCOMPARE(shownAlerts->shown.size(), 1);
        QCOMPARE(shownAlerts->shown.first().style, AlertSpec::Style::critical);
        QVERIFY(shownAlerts->shown.first().messageText.contains(QStringLiteral("system tray"), Qt::CaseInsensitive));
        QVERIFY(delegate.trayIcon() == nullptr);
        QVERIFY(delegate.controller() == nullptr);
    }

    void aTrayThatAppearsDuringTheWaitIsUsed()
    {
        int probes = 0;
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
        QCOMPARE(item->toolTip(), QStringLiteral("Larkspan — 1 download paused"));
        QVERIFY(!item->icon().isNull());
        for (int size : {16, 22, 32, 48})
            QVERIFY2(item->icon().availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
        QVERIFY(item->contextMenu() == nullptr);
        QVERIFY(delegate.controller() && delegate.controller()->menu());
        QVERIFY(shownAlerts->shown.isEmpty());
    }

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
        QVERIFY(preferenceBool(hasSeenWelcomePopoverKey));
        QTRY_VERIFY(activeWelcomePopover() != nullptr && activeWelcomePopover()->isVisible());
        // The first click on the cube does what the welcome asks: the welcome goes, the menu opens.
        const QPointer<WelcomePopover> welcome = activeWelcomePopover();
        Q_EMIT delegate.trayIcon()->activated(QSystemTrayIcon::Trigger);
        MenuPanel* menu = delegate.controller()->menu();
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTRY_VERIFY(welcome.isNull());
        menu->close();
    }

    void aRequestFromASecondStartOpensTheMenu()
    {
        // Still waiting for a tray: there is no icon to open a menu beside, and nothing breaks.
        {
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
        QCoreApplication::processEvents();
        QVERIFY(menu->isVisible());
        menu->close();
    }

    void trayIconStandsOutOnAnyPanel_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("ratio");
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
        QCOMPARE(icon.deviceIndependentSize(), QSizeF(size, size));
        // Relative luminance and contrast ratio as accessibility guidelines define them.
        const auto luminance = [](const QColor& c) {
            const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        for (const QColor panel : {QColor(Qt::black), QColor(Qt::white), QColor(46, 52, 64), QColor(220, 220, 220)}) {
            QImage shown(icon.size(), QImage::Format_RGB32);
            shown.fill(panel);
            QPainter painter(&shown);
            painter.drawImage(QPoint(0, 0), icon.toImage());
            painter.end();
            const qreal background = luminance(panel);
            int standing = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    const qreal l = luminance(shown.pixelColor(x, y));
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
            QTest::qWait(50);
            QVERIFY(!menu->isVisible());
            return;
        }
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY(menu->searchField() && menu->searchField()->isVisible());

        Q_EMIT delegate.trayIcon()->activated(reason);
        QTRY_VERIFY(!menu->isVisible());
    }
};

QTEST_MAIN(AppDelegateTest)
#include "test_app_delegate.moc"
