#pragma once

#include "app/AppDelegate.h"

#include <QApplication>

// The process: the widget application (it has no window of its own, so closing a dialog never ends
// it) and its one AppDelegate, which runs the launch sequence once the event loop runs.
class LarkspanApp {
public:
    LarkspanApp(int& argc, char** argv);

    // Runs until the application quits; returns its exit status.
    int exec();

private:
    QApplication application;
    AppDelegate appDelegate;
};
