#pragma once

#include <QAccessibleApplication>

// The application as a screen reader sees it: Qt's own children (the top-level windows that are not
// popups) followed by the visible popup windows of widgets, which Qt leaves out, so that a tray
// application's panel is reachable from the application object and not only through focus events.
// Children are listed afresh at every call: a popup is there exactly while it is shown.
class AccessibleApplication : public QAccessibleApplication {
public:
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* child(int index) const override;
};
