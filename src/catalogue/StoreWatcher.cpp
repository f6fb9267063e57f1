#include "catalogue/StoreWatcher.h"

#include <QElapsedTimer>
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
    wanted = folders;
    // Thousands of folders take the kernel a while to watch (some 9 µs each): a batch per turn of the
    // event loop keeps the main thread answering meanwhile.
    pending = added;
    ++generation;
    addPending();
}

void StoreWatcher::addPending()
{
    // A few milliseconds of watching per turn, in small batches: a batch costs more the more folders
    // are watched already (500 took 3 ms at first, 8 ms with thousands watched).
    constexpr qsizetype foldersPerBatch = 100;
    constexpr qint64 turnNanoseconds = 2'000'000;
    QElapsedTimer turn;
    turn.start();
    while (!pending.isEmpty() && turn.nsecsElapsed() < turnNanoseconds) {
        QStringList batch;
        while (!pending.isEmpty() && batch.size() < foldersPerBatch) {
            const QString folder = pending.takeLast();
            if (wanted.contains(folder))
                batch.append(folder);
        }
        if (!batch.isEmpty())
            watcher->addPaths(batch);
    }
    if (!pending.isEmpty())
        QTimer::singleShot(0, this, [this, asked = generation] {
            // A newer set has taken over the batches.
            if (asked == generation)
                addPending();
        });
}

void StoreWatcher::expectChange()
{
    quiet->start();
}
