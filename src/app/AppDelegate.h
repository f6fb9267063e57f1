#pragma once

#include "app/WelcomeOffer.h"

#include <QDBusConnection>

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

class Catalogue;
class DesktopNotifications;
class DownloadManager;
class MenuController;
class QTimer;

// The application delegate: at launch it waits for a system tray, puts the cube in it, creates the
// application's download manager (restoring the downloads an earlier run left unfinished), its store
// catalogue and the one MenuController, opens the menu on a click, and offers the welcome popover.
// While downloads run the icon carries an arc of their progress; a download that ends while the menu
// is closed is told as a desktop notification (a balloon from the icon where no notification server
// answers), whose click opens the menu on that download's row. Everything it creates lives as long as
// the delegate. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Options {
        // How long a missing tray is waited for (at login the panel may start after the app), and how
        // often it is looked for meanwhile.
        int trayWait = 10000;
        int trayPollInterval = 250;
        std::function<bool()> isSystemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
        // Ends the application with an exit status.
        std::function<void(int status)> quit;
        WelcomeTiming welcome;
        // Where desktop notifications go: the session bus unless given.
        std::optional<QDBusConnection> notificationBus;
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
    MenuController* controller() const { return menuController.get(); }

private:
    void pollForTray();
    void launch();
    void refuseToRunWithoutTray();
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
    std::unique_ptr<DesktopNotifications> notifications;
    // The arc drawn on the icon, in twentieths (-1: none), so the icon changes only when it shows.
    int shownProgressStep = -1;
    // The key of the last balloon shown by the icon, for its click.
    QString balloonKey;
    QTimer* trayPoll = nullptr;
    QElapsedTimer trayWaitClock;
};

// The cube icon for the tray, drawn at the sizes tray hosts ask for: a light cube in a dark outline,
// legible on a light and on a dark panel alike.
// With `progress` (0…1), a dark badge in the lower right corner carries a bright arc from twelve o'clock
// clockwise over that share of the circle.
inline const QColor statusItemProgressColor = QColor(64, 160, 255);
QIcon statusItemIcon(std::optional<double> progress = std::nullopt);
QPixmap statusItemPixmap(int size, qreal ratio, std::optional<double> progress = std::nullopt);
