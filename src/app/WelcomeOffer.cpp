#include "app/WelcomeOffer.h"

#include "app/WelcomePopover.h"
#include "platform/DelayedStep.h"
#include "platform/DesktopNotifications.h"
#include "platform/Preferences.h"

#include <QPointer>
#include <QSharedPointer>
#include <QSystemTrayIcon>

namespace {

QPointer<WelcomePopover>& activePopover()
{
    // Weak because the popover deletes itself on close: the pointer then reads null instead of
    // dangling.
    static QPointer<WelcomePopover> popover;
    return popover;
}

void showPopover(QSystemTrayIcon* button, const WelcomeTiming& timing)
{
    auto* popover = new WelcomePopover(button->geometry(), timing.fade);
    activePopover() = popover;
    popover->present();
    // Held weakly through its context: a popover the user already closed is gone, and the step with it.
    runAfter(timing.autoCloseDelay, popover, [popover] {
        if (activePopover() != popover)
            return;
        popover->dismiss();
        // Cleared as soon as the fade begins, so activeWelcomePopover() can return null while the
        // window is still fading out.
        activePopover() = nullptr;
    });
}

void sayWelcome(DesktopNotifications* notifications)
{
    notifications->notify(QStringLiteral("Larkspan lives here!"),
                          QStringLiteral("Click the cube in your panel's tray to browse and manage your models."),
                          welcomeNotificationKey);
}

// Says the welcome as a notification; the popover shows after all if no server takes it.
void notifyWelcome(QSystemTrayIcon* button, const WelcomeTiming& timing, DesktopNotifications* notifications)
{
    auto fallback = QSharedPointer<QMetaObject::Connection>::create();
    *fallback = QObject::connect(notifications, &DesktopNotifications::undelivered, button,
                                 [button, timing, fallback](const QString&, const QString&, const QString& key) {
                                     if (key != welcomeNotificationKey)
                                         return;
                                     QObject::disconnect(*fallback);
                                     showPopover(button, timing);
                                 });
    sayWelcome(notifications);
}

}   // namespace

void showWelcomePopoverIfNeeded(QSystemTrayIcon* button, WelcomeTiming timing, DesktopNotifications* notifications)
{
    if (!button || preferenceBool(hasSeenWelcomePopoverKey))
        return;
    setPreferenceBool(hasSeenWelcomePopoverKey, true);
    const QPointer<DesktopNotifications> notifier = notifications;
    runAfter(timing.showDelay, button, [button, timing, notifier] {
        // Geometry is read only now, giving the tray the delay to place its icon.
        if (notifier && button->geometry().isEmpty())
            notifyWelcome(button, timing, notifier);
        else
            showPopover(button, timing);
    });
}

void showWelcomeNotificationIfNeeded(DesktopNotifications* notifications, WelcomeTiming timing)
{
    if (!notifications || preferenceBool(hasSeenWelcomePopoverKey))
        return;
    setPreferenceBool(hasSeenWelcomePopoverKey, true);
    runAfter(timing.showDelay, notifications, [notifications] { sayWelcome(notifications); });
}

WelcomePopover* activeWelcomePopover()
{
    return activePopover();
}
