#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace {

// What a later start sends: one line, so the reader knows when it has it all.
const QByteArray openPanelRequest = QByteArrayLiteral("open-panel\n");

// A later start gives up on a first one that does not take the request within this time (it may be
// stuck); the request is a few bytes on a local socket, normally delivered in a millisecond.
constexpr int requestDeadline = 2000;

}   // namespace

SingleInstance::SingleInstance(QString folder_, QString guarded)
    : folder(std::move(folder_)), guardedFolder(std::move(guarded)), lock(folder + QStringLiteral("/larkspan.lock"))
{
    // Never by age: the lock is held for the whole run, which may last weeks. A lock whose process is
    // gone is recognised by its PID and program name instead.
    lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (guardFd >= 0)
        ::close(guardFd);   // releases the flock
}

QString SingleInstance::defaultFolder()
{
    // Qt checks that the folder named by XDG_RUNTIME_DIR belongs to the user and is private, and
    // repairs or replaces it if not. Without the variable Qt would still find a folder, but says so on
    // the terminal; make the same private folder without a word.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty())
            return runtime;
    }
    // Another user may have made the folder first, or made it open to others: claim() then refuses.
    const QString own = QDir::tempPath() + QStringLiteral("/larkspan-") + QString::number(::getuid());
    QDir().mkdir(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return own;
}

QString SingleInstance::lockFilePath() const
{
    return folder + QStringLiteral("/larkspan.lock");
}

QString SingleInstance::socketPath() const
{
    return folder + QStringLiteral("/larkspan.socket");
}

bool SingleInstance::claim()
{
    if (lock.isLocked())
        return true;
    refusalText.clear();
    struct stat info {};
    const QByteArray path = QFile::encodeName(folder);
    const bool present = !folder.isEmpty() && ::lstat(path.constData(), &info) == 0;
    if (present && (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 07777) != 0700)) {
        refusalText = QStringLiteral("Larkspan did not start: %1 must be a folder of yours that only you can open "
                                     "(mode 0700). Remove it or set XDG_RUNTIME_DIR, then start Larkspan again.")
                          .arg(folder);
        return false;
    }
    if (!holdGuard())
        return false;
    if (!present)
        return true;
    if (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError)
            return true;
        if (guardFd >= 0)
            ::close(guardFd);
        guardFd = -1;
        return false;
    }
    listen();
    return true;
}

bool SingleInstance::holdGuard()
{
    if (guardedFolder.isEmpty() || guardFd >= 0)
        return true;
    QDir().mkpath(guardedFolder);
    const int fd = ::open(QFile::encodeName(guardedFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;   // nothing can be written there either
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;   // another process runs and writes there
    }
    guardFd = fd;
    return true;
}

void SingleInstance::listen()
{
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed first instance would refuse the name; the lock says none runs.
    QLocalServer::removeServer(socketPath());
    // When listening fails (a path too long for a socket name), later starts still end at the lock,
    // they just cannot ask for the panel.
    if (!server->listen(socketPath()))
        return;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            readRequest(socket);
        }
    });
}

void SingleInstance::readRequest(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < openPanelRequest.size())
        return;
    // Anything else on this user-private socket is not ours to answer; either way it is done.
    const QByteArray request = socket->read(openPanelRequest.size());
    socket->disconnect(this);
    socket->disconnectFromServer();
    if (request == openPanelRequest)
        Q_EMIT openPanelRequested();
}

void SingleInstance::askFirstToOpenPanel(std::function<void()> done)
{
    auto* socket = new QLocalSocket(this);
    auto* deadline = new QTimer(socket);
    auto finished = std::make_shared<bool>(false);
    const QPointer<QLocalSocket> guard(socket);
    // `done` always runs from the event loop, never inside this call: a caller that quits from it
    // must already be running its loop for the quit to count.
    auto finish = [this, finished, guard, done = std::move(done)] {
        if (*finished)
            return;
        *finished = true;
        if (guard)
            guard->deleteLater();
        if (done)
            QTimer::singleShot(0, this, done);
    };
    connect(socket, &QLocalSocket::connected, socket, [socket] { socket->write(openPanelRequest); });
    connect(socket, &QLocalSocket::bytesWritten, socket, [socket, finish] {
        if (socket->bytesToWrite() == 0)
            finish();
    });
    connect(socket, &QLocalSocket::errorOccurred, socket, [finish] { finish(); });
    connect(socket, &QLocalSocket::disconnected, socket, [finish] { finish(); });
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [finish] { finish(); });
    deadline->start(requestDeadline);
    socket->connectToServer(socketPath());
}
