#include "app/WelcomeOffer.h"

#include "app/WelcomePopover.h"
#include "platform/DelayedStep.h"
#include "platform/Preferences.h"

#include <QPointer>
#include <QSystemTrayIcon>

namespace {

QPointer<WelcomePopover>& activePopover()
{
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
        activePopover() = nullptr;
    });
}

}   // namespace

void showWelcomePopoverIfNeeded(QSystemTrayIcon* button, WelcomeTiming timing)
{
    if (!button || preferenceBool(hasSeenWelcomePopoverKey))
        return;
    setPreferenceBool(hasSeenWelcomePopoverKey, true);
    runAfter(timing.showDelay, button, [button, timing] { showPopover(button, timing); });
}

WelcomePopover* activeWelcomePopover()
{
    return activePopover();
}
