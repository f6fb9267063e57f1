#pragma once

#include "app/WelcomeOffer.h"

#include <QDBusConnection>

#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

class Catalogue;
class DBusMenuExporter;
class DesktopNotifications;
class DownloadManager;
class MenuController;
class StatusNotifierItem;
class TrayMenu;
class TrayWait;

// The application delegate: at launch it waits for a system tray, puts the cube in it, creates the
// application's download manager (restoring the downloads an earlier run left unfinished), its store
// catalogue and the one MenuController, opens the menu on a click, and offers the welcome popover.
// A tray that has not come after a while is told about once, as a desktop notification, and still
// waited for (at login the panel may start long after the app).
//
// Where windows cannot be placed (the wayland platform) a click cannot bring the panel beside the icon:
// there the icon is a StatusNotifierItem whose menu (TrayMenu, over DBusMenu) the tray host draws beside
// it on every click and closes on a click elsewhere, and that menu's entries open the whole panel as an
// ordinary window. The welcome is then a desktop notification only.
// While downloads run the icon carries an arc of their progress; a download that ends while the menu
// is closed is told as a desktop notification (a balloon from the icon where no notification server
// answers), whose click opens the menu on that download's row. Everything it creates lives as long as
// the delegate. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Options {
        // How long a missing tray is waited for before the user is told (the wait goes on), and how
        // often an X11 tray is looked for meanwhile.
        int trayWait = 30000;
        int trayPollInterval = 250;
        std::function<bool()> isSystemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
        // Ends the application with an exit status.
        std::function<void(int status)> quit;
        WelcomeTiming welcome;
        // Where desktop notifications go: the session bus unless given.
        std::optional<QDBusConnection> notificationBus;
        // Where the StatusNotifierItem and its menu are exported and the tray's watcher is looked for:
        // the session bus unless given.
        std::optional<QDBusConnection> trayBus;
        // Whether the tray host draws the menu (the wayland platform) instead of the panel opening
        // beside the icon; the platform decides unless given.
        std::optional<bool> hostDrawsMenu;
    };

    AppDelegate();
    explicit AppDelegate(Options options);
    ~AppDelegate() override;

    // The launch sequence; call once, from the running event loop.
    void start();

    // Opens the menu beside the icon as a click on the icon would (the welcome goes with it), for a
    // request from elsewhere: an open menu stays open. Nothing happens while the icon is not in a tray.
    void showMenu();

    QSystemTrayIcon* trayIcon() const { return tray.get(); }
    StatusNotifierItem* statusNotifierItem() const { return statusItem.get(); }
    TrayMenu* trayMenu() const { return hostMenu.get(); }
    MenuController* controller() const { return menuController.get(); }

private:
    void launch();
    void launchHostMenu(const QDBusConnection& bus);
    void tellNoTray();
    void openPanel();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void updateToolTip();
    void updateTrayIcon();
    // A click on a notification or on the icon's balloon: the welcome's opens the menu, a download's
    // opens it on that download's row.
    void noticeClicked(const QString& key);

    Options options;
    std::unique_ptr<DownloadManager> downloads;
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<MenuController> menuController;
    std::unique_ptr<QSystemTrayIcon> tray;
    std::unique_ptr<StatusNotifierItem> statusItem;
    std::unique_ptr<TrayMenu> hostMenu;
    std::unique_ptr<DBusMenuExporter> hostMenuExport;
    std::unique_ptr<DesktopNotifications> notifications;
    std::unique_ptr<TrayWait> trayWait;
    // Where the user last clicked the icon, for a panel opened from elsewhere under a tray that gives
    // no geometry.
    std::optional<QPoint> lastIconClick;
    // The arc drawn on the icon, in twentieths (-1: none), so the icon changes only when it shows.
    int shownProgressStep = -1;
    // The key of the last balloon shown by the icon, for its click.
    QString balloonKey;
};

// The cube icon for the tray, drawn at the sizes tray hosts ask for: a light cube in a dark outline,
// legible on a light and on a dark panel alike.
// With `progress` (0…1), a dark badge in the lower right corner carries a bright arc from twelve o'clock
// clockwise over that share of the circle.
// Where a tray most likely is when the tray gives no geometry: the right end of a horizontal panel
// (the bottom of a vertical one), found as the edge where the work area stops short of the screen.
QPoint trayCornerGuess(const QRect& screen, const QRect& available);

// The key of the notification that says no tray was found.
inline const QString noTrayNotificationKey = QStringLiteral("larkspan.noTray");

inline const QColor statusItemProgressColor = QColor(64, 160, 255);
QIcon statusItemIcon(std::optional<double> progress = std::nullopt);
QPixmap statusItemPixmap(int size, qreal ratio, std::optional<double> progress = std::nullopt);
