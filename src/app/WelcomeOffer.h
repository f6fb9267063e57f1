#pragma once

#include <QString>

class DesktopNotifications;
class QSystemTrayIcon;
class WelcomePopover;

inline const QString hasSeenWelcomePopoverKey = QStringLiteral("larkspan.hasSeenWelcomePopover");
// The key of the welcome's desktop notification (DesktopNotifications::activated reports it).
inline const QString welcomeNotificationKey = QStringLiteral("larkspan.welcome");

// The delays of the welcome popover, in milliseconds; tests shorten them.
struct WelcomeTiming {
    int showDelay = 200;
    int autoCloseDelay = 8000;
    int fade = 150;
};

// Offers the welcome popover once per user. When the preference says it was offered, does nothing.
// Otherwise records the offer at once, before anything shows, and shows the popover under `button`
// after `timing.showDelay`, unless `button` has been destroyed by then (the offer stays recorded). The
// popover closes by itself after `timing.autoCloseDelay`, or earlier on an outside click.
// Where the tray gives no place for the icon (a StatusNotifierItem host), a popover would point at
// nothing: with `notifications` the welcome is said as a desktop notification instead, and only when no
// notification server takes it does the popover show. Main thread.
void showWelcomePopoverIfNeeded(QSystemTrayIcon* button, WelcomeTiming timing = {},
                                DesktopNotifications* notifications = nullptr);

// The welcome where a popover cannot be placed beside the icon (the wayland platform): offered once
// per user as above, said as a desktop notification only, after `timing.showDelay`. Main thread.
void showWelcomeNotificationIfNeeded(DesktopNotifications* notifications, WelcomeTiming timing = {});

// The popover currently shown, or null. It lives until it closes.
WelcomePopover* activeWelcomePopover();
