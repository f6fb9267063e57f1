#include "app/AppDelegate.h"

#include "app/TrayProgress.h"
#include "app/TrayToolTip.h"
#include "app/WelcomePopover.h"
#include "catalogue/Catalogue.h"
#include "download/DownloadManager.h"
#include "menu/MenuController.h"
#include "platform/Alerts.h"
#include "platform/DesktopNotifications.h"
#include "platform/Symbols.h"
#include "views/MenuPanel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QIcon>
#include <QPainter>
#include <QPen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int trayIconSizes[] = {16, 22, 24, 32, 48, 64};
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
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::start()
{
    if (tray || trayPoll)
        return;
    if (options.isSystemTrayAvailable()) {
        launch();
        return;
    }
    trayWaitClock.start();
    trayPoll = new QTimer(this);
    trayPoll->setInterval(options.trayPollInterval);
    connect(trayPoll, &QTimer::timeout, this, &AppDelegate::pollForTray);
    trayPoll->start();
}

void AppDelegate::pollForTray()
{
    if (options.isSystemTrayAvailable()) {
        trayPoll->stop();
        launch();
        return;
    }
    if (trayWaitClock.elapsed() >= options.trayWait) {
        trayPoll->stop();
        refuseToRunWithoutTray();
    }
}

void AppDelegate::refuseToRunWithoutTray()
{
    AlertSpec alert;
    alert.style = AlertSpec::Style::critical;
    alert.messageText = QStringLiteral("No system tray was found.");
    alert.informativeText =
        QStringLiteral("Larkspan lives in the system tray (the notification area of a panel) and needs one to "
                       "run. Add a system tray or status notifier area to your panel, then start Larkspan again.");
    alert.buttons = {QStringLiteral("Quit")};
    showAlert(alert, this, [this](int) { options.quit(1); });
}

void AppDelegate::launch()
{
    tray = std::make_unique<QSystemTrayIcon>();
    tray->setIcon(statusItemIcon());

    downloads = std::make_unique<DownloadManager>();
    // The tool tip and the icon's arc follow the downloads, those an earlier run left paused included.
    connect(downloads.get(), &DownloadManager::stateChanged, this, &AppDelegate::updateToolTip);
    connect(downloads.get(), &DownloadManager::stateChanged, this, &AppDelegate::updateTrayIcon);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, downloads.get(), &DownloadManager::pauseAll);
    downloads->restoreUnfinished();
    updateToolTip();

    // The first scan starts now, so the first opening already has the models to show.
    catalogue = std::make_unique<Catalogue>();
    catalogue->refresh();
    menuController = std::make_unique<MenuController>(*downloads, *catalogue);

    notifications = options.notificationBus ? std::make_unique<DesktopNotifications>(*options.notificationBus)
                                            : std::make_unique<DesktopNotifications>();
    connect(menuController.get(), &MenuController::downloadEndedUnseen, notifications.get(),
            [this](const QString& repoID, const QString& text) {
                notifications->notify(text, QStringLiteral("Click to show it in Larkspan."), repoID);
            });
    connect(notifications.get(), &DesktopNotifications::activated, this, &AppDelegate::noticeClicked);
    // No notification server answered: the icon says it itself where it can (a balloon beside an
    // embedded icon). The welcome has its own way back, the popover.
    connect(notifications.get(), &DesktopNotifications::undelivered, this,
            [this](const QString& summary, const QString& body, const QString& key) {
                if (key == welcomeNotificationKey || !QSystemTrayIcon::supportsMessages())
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

void AppDelegate::updateTrayIcon()
{
    const std::optional<double> progress = trayProgress(downloads->states().values());
    const int step = progress ? int(*progress * progressSteps) : -1;
    if (step == shownProgressStep)
        return;
    shownProgressStep = step;
    tray->setIcon(statusItemIcon(progress ? std::optional<double>(double(step) / progressSteps) : std::nullopt));
}

void AppDelegate::noticeClicked(const QString& key)
{
    if (key != welcomeNotificationKey)
        menuController->revealDownload(key);
    showMenu();
}

void AppDelegate::updateToolTip()
{
    tray->setToolTip(trayToolTip(downloads->states().values()));
}

void AppDelegate::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
        return;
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
    if (!tray)
        return;
    // The welcome points at the icon; opening the menu has done what it asked.
    if (WelcomePopover* welcome = activeWelcomePopover())
        welcome->dismiss();
    MenuPanel* menu = menuController->menu();
    if (menu->isVisible())
        return;
    menu->popup(tray->geometry(), QCursor::pos());
}
