#pragma once

#include "app/AppDelegate.h"
#include "app/SingleInstance.h"

#include <QApplication>

// The process: the widget application (it has no window of its own, so closing a dialog never ends
// it) and its one AppDelegate, which runs the launch sequence once the event loop runs. Only one runs
// per user: a start that finds another one running asks it to open its menu and ends with status 0,
// launching nothing.
class LarkspanApp {
public:
    LarkspanApp(int& argc, char** argv);

    // Runs until the application quits; returns its exit status.
    int exec();

private:
    QApplication application;
    // Claimed before the delegate exists, released after it is gone.
    SingleInstance instance;
    bool isFirstInstance = false;
    AppDelegate appDelegate;
};
