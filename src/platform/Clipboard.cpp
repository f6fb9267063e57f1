#include "platform/Clipboard.h"

#include "platform/WindowSystem.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

void copyPlainText(const QString& text)
{
    // A Wayland compositor takes the clipboard only from a client that has just had input from the
    // user, and a click in the tray host's menu went to the host, not to this app: there wl-copy
    // (wl-clipboard) sets it, through the compositor's data-control protocol where it has one.
    if (!WindowSystem::placesWindows()) {
        const QString copier = QStandardPaths::findExecutable(QStringLiteral("wl-copy"));
        // "--" ends the options: a key is never read as one. No shell is involved.
        if (!copier.isEmpty() && QProcess::startDetached(copier, {QStringLiteral("--"), text}))
            return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}
