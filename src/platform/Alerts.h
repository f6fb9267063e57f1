#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

struct AlertSpec {
    enum class Style { warning, critical };
    Style style = Style::warning;
    QString messageText;
    QString informativeText;
    QStringList buttons;   // in the order shown; the first is the default button
};

// Shows an application-modal alert without blocking: showAlert returns at once and `done` is called
// later, on the main thread, with the index into `alert.buttons` of the button the user chose. `done`
// is not called when `context` is destroyed first (the alert then closes). A "Cancel" button also
// answers the Escape key; an alert without one can only be answered by a button. A line of the
// informative text that is a path (it starts with "/" or "~/") wraps only after a "/".
void showAlert(const AlertSpec& alert, QObject* context, std::function<void(int buttonIndex)> done);

// Test hook: when set, showAlert shows nothing and hands the alert and a reply function to `presenter`
// instead. Calling the reply delivers the answer asynchronously (queued on the main thread), still
// only while the context lives. Pass an empty function to restore real alerts.
using AlertPresenter = std::function<void(const AlertSpec&, std::function<void(int buttonIndex)> reply)>;
void setAlertPresenterForTesting(AlertPresenter presenter);
