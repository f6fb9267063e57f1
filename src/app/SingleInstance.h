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
// PID that now belongs to another program, does not hold it. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `folder` holds the lock and the socket; it must exist and be private to the user.
    explicit SingleInstance(QString folder);
    ~SingleInstance() override;

    // Takes the lock. True: this process is the one that runs (it now listens for later starts, and
    // keeps the lock until it is destroyed). Also true when the lock cannot be written at all (a
    // read-only or missing folder): running unguarded beats not running. False: a live process of
    // ours holds it.
    bool claim();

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

    QString folder;
    QLockFile lock;
    QLocalServer* server = nullptr;
};
