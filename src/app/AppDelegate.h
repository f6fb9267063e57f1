#pragma once

#include "app/WelcomeOffer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class Catalogue;
class DownloadManager;
class MenuController;
class QTimer;

// The application delegate: at launch it waits for a system tray, puts the cube in it, creates the
// application's download manager (restoring the downloads an earlier run left unfinished), its store
// catalogue and the one MenuController, opens the menu on a click, and offers the welcome popover.
// Everything it creates lives as long as the delegate. Main thread only.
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

    Options options;
    std::unique_ptr<DownloadManager> downloads;
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<MenuController> menuController;
    std::unique_ptr<QSystemTrayIcon> tray;
    QTimer* trayPoll = nullptr;
    QElapsedTimer trayWaitClock;
};

// The cube icon for the tray, drawn at the sizes tray hosts ask for: a light cube in a dark outline,
// legible on a light and on a dark panel alike.
QIcon statusItemIcon();
QPixmap statusItemPixmap(int size, qreal ratio);
