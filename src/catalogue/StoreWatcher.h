#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

// Tells when the model stores may have changed on disk: it watches a set of folders (the stores'
// roots and the folders of their publishers and models, as the last scan found them) and emits
// changed once things have been quiet for a moment after a burst of changes, so a download that
// writes a thousand chunks causes one refresh, not a thousand. The owner hands in a new set after each
// scan; only the difference is added or removed. Folders that cannot be watched (gone, no permission,
// a file system without change notification) are skipped: the owner still refreshes when asked to.
// Main thread only.
class StoreWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultQuietMs = 250;

    explicit StoreWatcher(int quietMs = defaultQuietMs, QObject* parent = nullptr);

    // Watches exactly `folders` from now on.
    void watchFolders(const QSet<QString>& folders);
    // Reports changed once the folders have been quiet for the usual moment from now, as a change seen
    // now would: a change the owner knows of, and the burst of changes it makes, give one report.
    void expectChange();

Q_SIGNALS:
    void changed();

private:
    void addPending();

    QFileSystemWatcher* watcher;
    QTimer* quiet;
    QSet<QString> wanted;
    QStringList pending;   // wanted folders not watched yet
    quint64 generation = 0;   // of the sets handed in
};
