#include "app/AppDelegate.h"

#include "app/TrayProgress.h"
#include "app/TrayToolTip.h"
#include "app/WelcomePopover.h"
#include "catalogue/Catalogue.h"
#include "download/DownloadManager.h"
#include "menu/MenuController.h"
#include "menu/ModelTrashFlow.h"
#include "menu/TrayMenu.h"
#include "platform/DBusMenuExporter.h"
#include "platform/DesktopNotifications.h"
#include "platform/StatusNotifierItem.h"
#include "platform/Symbols.h"
#include "platform/TrayWait.h"
#include "platform/WindowSystem.h"
#include "views/MenuPanel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPen>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int trayIconSizes[] = {16, 22, 24, 32, 48, 64};
const QString trayMenuPath = QStringLiteral("/MenuBar");
constexpr int progressSteps = 20;

// The progress badge: a dark disc with a grey track and a bright arc, legible on any panel.
void drawProgressBadge(QPainter& painter, int size, double progress)
{
    const qreal diameter = size * 0.6;
    const QRectF disc(size - diameter, size - diameter, diameter, diameter);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(24, 24, 24));
    painter.drawEllipse(disc);
    const qreal stroke = diameter * 0.22;
    const QRectF ring = disc.adjusted(stroke * 0.8, stroke * 0.8, -stroke * 0.8, -stroke * 0.8);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(96, 96, 96), stroke, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);
    // Never quite empty, so a download that has just begun shows.
    const double shown = std::clamp(progress, 0.03, 1.0);
    painter.setPen(QPen(statusItemProgressColor, stroke, Qt::SolidLine, Qt::FlatCap));
    painter.drawArc(ring, 90 * 16, -int(std::lround(shown * 360 * 16)));
}

}   // namespace

QPixmap statusItemPixmap(int size, qreal ratio, std::optional<double> progress)
{
    // Tray hosts do not tint icons, and the panel behind may be light or dark whatever the
    // application's own theme: a light cube inside a dark outline stands out on either.
    const QString cube = QStringLiteral("cube.transparent");
    const QPixmap outline = symbolPixmap(cube, size, QColor(24, 24, 24), ratio);
    const QPixmap face = symbolPixmap(cube, size, QColor(250, 250, 250), ratio);
    QPixmap composed(outline.size());
    composed.setDevicePixelRatio(ratio);
    composed.fill(Qt::transparent);
    QPainter painter(&composed);
    // The outline is the dark cube drawn around the light one, a pixel (two from 32 up) each way, in
    // logical pixels, so it keeps its weight at 2x.
    const int reach = int(std::lround((size >= 32 ? 2 : 1) * ratio));
    for (int dx = -reach; dx <= reach; ++dx) {
        for (int dy = -reach; dy <= reach; ++dy) {
            if (dx != 0 || dy != 0)
                painter.drawPixmap(QPointF(dx / ratio, dy / ratio), outline);
        }
    }
    painter.drawPixmap(QPointF(0, 0), face);
    if (progress)
        drawProgressBadge(painter, size, *progress);
    return composed;
}

QIcon statusItemIcon(std::optional<double> progress)
{
    QIcon icon;
    for (int size : trayIconSizes) {
        for (qreal ratio : {1.0, 2.0})
            icon.addPixmap(statusItemPixmap(size, ratio, progress));
    }
    return icon;
}

AppDelegate::AppDelegate() : AppDelegate(Options{}) {}

AppDelegate::AppDelegate(Options options_) : options(std::move(options_))
{
    if (!options.quit)
        options.quit = [](int status) { QCoreApplication::exit(status); };
    if (!options.hostDrawsMenu)
        options.hostDrawsMenu = !WindowSystem::placesWindows();
}

AppDelegate::~AppDelegate()
{
    // The exported menu refers to the tray menu's QMenu: it goes first.
    hostMenuExport.reset();
}

void AppDelegate::start()
{
    if (menuController || trayWait)
        return;
    notifications = options.notificationBus ? std::make_unique<DesktopNotifications>(*options.notificationBus)
                                            : std::make_unique<DesktopNotifications>();
    connect(notifications.get(), &DesktopNotifications::activated, this, &AppDelegate::noticeClicked);
    const QDBusConnection bus = options.trayBus ? *options.trayBus : QDBusConnection::sessionBus();
    TrayWait::Options wait;
    wait.patience = options.trayWait;
    wait.pollInterval = options.trayPollInterval;
    if (*options.hostDrawsMenu) {
        // The item registers itself with whichever watcher comes: the app starts at once, and the
        // wait only decides whether to tell the user that no tray shows it.
        wait.isAvailable = [bus] {
            return bus.interface() && bus.interface()->isServiceRegistered(StatusNotifierItem::watcherService);
        };
        launch();
    } else {
        wait.isAvailable = options.isSystemTrayAvailable;
        if (options.isSystemTrayAvailable()) {
            launch();
            return;
        }
    }
    trayWait = std::make_unique<TrayWait>(bus, wait);
    connect(trayWait.get(), &TrayWait::overdue, this, &AppDelegate::tellNoTray);
    connect(trayWait.get(), &TrayWait::available, this, [this] {
        if (!menuController)
            launch();
    });
    trayWait->start();
}

void AppDelegate::tellNoTray()
{
    // Not an alert: at login nobody should have to answer a dialog for a panel that is still starting.
    notifications->notify(QStringLiteral("No system tray was found."),
                          QStringLiteral("Larkspan lives in the system tray (the notification area of a panel). "
                                         "Its cube appears as soon as a panel with a system tray or status "
                                         "notifier area is running."),
                          noTrayNotificationKey);
}

void AppDelegate::launch()
{
    downloads = std::make_unique<DownloadManager>();
    // The tool tip and the icon's arc follow the downloads, those an earlier run left paused included.
    connect(downloads.get(), &DownloadManager::stateChanged, this, &AppDelegate::updateToolTip);
    connect(downloads.get(), &DownloadManager::stateChanged, this, &AppDelegate::updateTrayIcon);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, downloads.get(), &DownloadManager::pauseAll);
    downloads->restoreUnfinished();

    // The first scan starts now, so the first opening already has the models to show.
    catalogue = std::make_unique<Catalogue>();
    catalogue->refresh();
    menuController = std::make_unique<MenuController>(*downloads, *catalogue);

    connect(menuController.get(), &MenuController::downloadEndedUnseen, notifications.get(),
            [this](const QString& repoID, const QString& text) {
                notifications->notify(text, QStringLiteral("Click to show it in Larkspan."), repoID);
            });

    if (*options.hostDrawsMenu) {
        launchHostMenu(options.trayBus ? *options.trayBus : QDBusConnection::sessionBus());
        updateToolTip();
        // No popover: it could not be placed beside the icon here.
        showWelcomeNotificationIfNeeded(notifications.get(), options.welcome);
        return;
    }

    tray = std::make_unique<QSystemTrayIcon>();
    tray->setIcon(statusItemIcon());
    updateToolTip();
    // No notification server answered: the icon says it itself where it can (a balloon beside an
    // embedded icon). The welcome has its own way back, the popover.
    connect(notifications.get(), &DesktopNotifications::undelivered, this,
            [this](const QString& summary, const QString& body, const QString& key) {
                if (key == welcomeNotificationKey || key == noTrayNotificationKey ||
                    !QSystemTrayIcon::supportsMessages())
                    return;
                balloonKey = key;
                tray->showMessage(summary, body, QSystemTrayIcon::Information);
            });
    connect(tray.get(), &QSystemTrayIcon::messageClicked, this, [this] {
        if (!balloonKey.isEmpty())
            noticeClicked(balloonKey);
    });

    // WORKAROUND: the menu panel is opened by hand instead of through setContextMenu, which a
    // StatusNotifierItem host would receive over DBusMenu with every custom row blank.
    connect(tray.get(), &QSystemTrayIcon::activated, this, &AppDelegate::trayIconActivated);
    tray->show();

    showWelcomePopoverIfNeeded(tray.get(), options.welcome, notifications.get());
}

void AppDelegate::launchHostMenu(const QDBusConnection& bus)
{
    hostMenu = std::make_unique<TrayMenu>(menuController->localState(), *downloads);
    hostMenuExport = std::make_unique<DBusMenuExporter>(hostMenu->menu(), bus, trayMenuPath);
    connect(hostMenu.get(), &TrayMenu::rebuilt, hostMenuExport.get(), &DBusMenuExporter::layoutChanged);
    // Each opening reads the stores again; what it finds changes the open menu in place.
    connect(hostMenuExport.get(), &DBusMenuExporter::aboutToShowRequested, catalogue.get(), &Catalogue::refresh);
    connect(hostMenu.get(), &TrayMenu::panelRequested, this, [this](Tab tab) {
        menuController->tabSelected(tab);
        openPanel();
    });
    connect(hostMenu.get(), &TrayMenu::downloadRequested, this, [this](const QString& repoID) {
        menuController->revealDownload(repoID);
        openPanel();
    });
    connect(hostMenu.get(), &TrayMenu::removeRequested, this, [](const ParsedModel& model, qint64 bytes) {
        confirmAndTrashModel(model, bytes, QCoreApplication::instance());
    });
    connect(hostMenu.get(), &TrayMenu::quitRequested, this, [this] { options.quit(0); });

    // The panel's window shows the cube in the compositor's title bar and task switcher too.
    QGuiApplication::setWindowIcon(statusItemIcon());
    statusItem = std::make_unique<StatusNotifierItem>(bus, trayMenuPath);
    statusItem->setIcon(statusItemIcon());
    // A host that does not draw menus asks the item to act instead: the panel opens as a window.
    connect(statusItem.get(), &StatusNotifierItem::activated, this, &AppDelegate::openPanel);
}

void AppDelegate::updateTrayIcon()
{
    const std::optional<double> progress = trayProgress(downloads->states().values());
    const int step = progress ? int(*progress * progressSteps) : -1;
    if (step == shownProgressStep)
        return;
    shownProgressStep = step;
    const QIcon icon = statusItemIcon(progress ? std::optional<double>(double(step) / progressSteps) : std::nullopt);
    if (tray)
        tray->setIcon(icon);
    if (statusItem)
        statusItem->setIcon(icon);
}

void AppDelegate::noticeClicked(const QString& key)
{
    if (key == noTrayNotificationKey || !menuController)
        return;
    if (key != welcomeNotificationKey)
        menuController->revealDownload(key);
    if (*options.hostDrawsMenu)
        openPanel();
    else
        showMenu();
}

void AppDelegate::updateToolTip()
{
    const QString text = trayToolTip(downloads->states().values());
    if (tray)
        tray->setToolTip(text);
    if (statusItem)
        statusItem->setToolTip(text);
}

void AppDelegate::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
        return;
    // The click was on the icon: under a tray that tells no geometry, that is where the icon is.
    if (tray->geometry().isEmpty())
        lastIconClick = QCursor::pos();
    MenuPanel* menu = menuController->menu();
    if (menu->isVisible()) {
        if (WelcomePopover* welcome = activeWelcomePopover())
            welcome->dismiss();
        menu->close();
        return;
    }
    showMenu();
}

void AppDelegate::showMenu()
{
    if (statusItem) {
        openPanel();
        return;
    }
    if (!tray)
        return;
    // The welcome points at the icon; opening the menu has done what it asked.
    if (WelcomePopover* welcome = activeWelcomePopover())
        welcome->dismiss();
    MenuPanel* menu = menuController->menu();
    if (menu->isVisible())
        return;
    const QRect icon = tray->geometry();
    // Opened from elsewhere (a notification, a second start) under a tray that gives no geometry: the
    // cursor is not at the icon, so the panel goes where the icon was last clicked, or else to the
    // end of the panel where trays sit.
    QPoint anchor = QCursor::pos();
    if (icon.isEmpty()) {
        QScreen* screen = QGuiApplication::screenAt(anchor);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        anchor = lastIconClick ? *lastIconClick
                               : (screen ? trayCornerGuess(screen->geometry(), screen->availableGeometry()) : anchor);
    }
    menu->popup(icon, anchor);
}

void AppDelegate::openPanel()
{
    // The whole panel as an ordinary window, wherever the compositor puts it.
    MenuPanel* menu = menuController ? menuController->menu() : nullptr;
    if (!menu)
        return;
    if (!menu->isVisible())
        menu->popup(QRect(), QCursor::pos());
    menu->raise();
    menu->activateWindow();
}

QPoint trayCornerGuess(const QRect& screen, const QRect& available)
{
    // Trays sit at the right end of a horizontal panel and at the bottom of a vertical one.
    if (available.top() > screen.top())
        return QPoint(available.right(), available.top());
    if (available.bottom() < screen.bottom())
        return QPoint(available.right(), available.bottom());
    if (available.left() > screen.left())
        return QPoint(available.left(), available.bottom());
    if (available.right() < screen.right())
        return QPoint(available.right(), available.bottom());
    return QPoint(available.right(), available.top());
}
