#pragma once

#include <QString>
#include <QStringList>

class QIODevice;

// The options Larkspan takes on a terminal. Without any, it is the tray application; with
// --version, --help or --list [--json] it answers on standard output and exits, without a display.
//
// Which arguments are ours: every one that starts with "--", and -h, -v. Qt's own single-dash
// options (-platform xcb, -style …) still reach the tray application, as before.
class CommandLine {
public:
    enum class Action { runTray, version, help, list, usageError };

    // The arguments after the program's name, as given.
    explicit CommandLine(const QStringList& arguments);

    Action action() const { return actionValue; }

    // Carries out any action but runTray: writes what it prints to out, messages to err, and returns
    // the exit status (0; 1 when a store could not be read, the rest still listed; 2 for a usage error,
    // which err explains).
    int run(QIODevice& out, QIODevice& err) const;

private:
    Action actionValue = Action::runTray;
    bool json = false;   // with --list: JSON rather than the table
    QString errorValue;   // for usageError: what was wrong, as a sentence
};
