#include "catalogue/StoreWatcher.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

StoreWatcher::StoreWatcher(int quietMs, QObject* parent)
    : QObject(parent), watcher(new QFileSystemWatcher(this)), quiet(new QTimer(this))
{
    quiet->setSingleShot(true);
    quiet->setInterval(quietMs);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& folder) {
        // A folder that went away is no longer watched: forget it, so that the next set watches it
        // again should it come back.
        if (!QFileInfo(folder).isDir())
            wanted.remove(folder);
        // Each change restarts the wait: one report for a burst.
        quiet->start();
    });
    connect(quiet, &QTimer::timeout, this, &StoreWatcher::changed);
}

void StoreWatcher::watchFolders(const QSet<QString>& folders)
{
    if (folders == wanted)
        return;
    const QStringList current = watcher->directories();
    const QSet<QString> watching(current.cbegin(), current.cend());
    QStringList gone;
    for (const QString& folder : watching) {
        if (!folders.contains(folder))
            gone.append(folder);
    }
    QStringList added;
    for (const QString& folder : folders) {
        if (!watching.contains(folder))
            added.append(folder);
    }
    if (!gone.isEmpty())
        watcher->removePaths(gone);
    if (!added.isEmpty())
        watcher->addPaths(added);
    wanted = folders;
}

void StoreWatcher::expectChange()
{
    quiet->start();
}
