#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

// One Larkspan per user. The first start holds a lock file in a user-private folder for as long as it
// runs and listens on a local socket beside it; a later start finds the lock held, asks the first one
// through that socket to open its panel, and ends. A lock left behind by a process that is gone (a
// crash, a kill) is taken over: the lock names its process, and a process that no longer runs, or a
// PID that now belongs to another program, does not hold it.
//
// The folder must be the user's own with mode 0700: one that another user made first, or anyone else
// may write, could hand a lock to someone else; claim() then refuses and says why (refusal()). Beside
// the lock file, the process holds an flock on a guarded folder (the download state folder) for its
// whole run, so two processes never restore and write the same state files, whatever happens to the
// lock file. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `folder` holds the lock and the socket; it must exist and be private to the user. `guarded`, when
    // not empty, is a folder (created when missing) that the claiming process holds an flock on.
    explicit SingleInstance(QString folder, QString guarded = {});
    ~SingleInstance() override;

    // Takes the lock. True: this process is the one that runs (it now listens for later starts, and
    // keeps the lock until it is destroyed). Also true when the lock file cannot be written at all (a
    // read-only or missing folder) as long as the guarded folder's flock is had: running with that
    // guard beats not running. False: a live process of ours holds the lock or the flock, or the
    // folder is not private to the user (refusal() then says so).
    bool claim();
    // Why claim() refused to let this process run, for the person starting it; empty otherwise.
    QString refusal() const { return refusalText; }

    // For a start that lost the claim: asks the process holding the lock to open its panel, then
    // calls `done` once, on the main thread, when the request is sent, when nobody listens (the first
    // one is still starting, or is an older build), or after a short deadline. Never blocks.
    void askFirstToOpenPanel(std::function<void()> done);

    // The folder for the lock: $XDG_RUNTIME_DIR when it is usable, else Qt's private runtime folder
    // (created on demand under the temporary folder), else the temporary folder itself.
    static QString defaultFolder();

    QString lockFilePath() const;
    QString socketPath() const;

Q_SIGNALS:
    // Emitted on the main thread each time a later start asks this one to open its panel.
    void openPanelRequested();

private:
    void listen();
    void readRequest(QLocalSocket* socket);

    bool holdGuard();

    QString folder;
    QString guardedFolder;
    int guardFd = -1;   // the open guarded folder, flock held, while this process runs
    QString refusalText;
    QLockFile lock;
    QLocalServer* server = nullptr;
};
