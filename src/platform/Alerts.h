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
    // Pieces of the informative text that never wrap (a command to type, "ollama rm corvid-8b:latest"):
    // the line breaker may break before or after one, not inside it, at a hyphen or a space.
    QStringList keptWhole = {};
};

// Shows an application-modal alert without blocking: showAlert returns at once and `done` is called
// later, on the main thread, with the index into `alert.buttons` of the button the user chose. `done`
// is not called when `context` is destroyed first (the alert then closes). A "Cancel" button also
// answers the Escape key; an alert without one can only be answered by a button. A line of the
// informative text that is a path (it starts with "/" or "~/") wraps only after a "/".
void showAlert(const AlertSpec& alert, QObject* context, std::function<void(int buttonIndex)> done);
