#include "platform/Trash.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

// The freedesktop.org Trash standard, done by hand: Qt 6.4's QFile::moveToTrash writes Path
// unencoded and misplaces items when the data folder is missing.
// WORKAROUND: delete this in favour of QFile::moveToTrash once the Qt in use fixes both faults.

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString failure(const QString& name, const QString& reason)
{
    return QStringLiteral("“%1” couldn't be moved to the Trash: %2.").arg(name, reason);
}

// The absolute form of path with "." and ".." segments and doubled "/" resolved lexically, as
// QDir::cleanPath does, but on the bytes themselves so that no name is re-encoded.
QByteArray absoluteCleanPath(const QByteArray& path)
{
    QByteArray absolute = path;
    if (!absolute.startsWith('/')) {
        char* working = ::getcwd(nullptr, 0);
        absolute.prepend(QByteArray(working ? working : "") + '/');
        std::free(working);
    }
    QList<QByteArray> kept;
    for (const QByteArray& segment : absolute.split('/')) {
        if (segment.isEmpty() || segment == ".")
            continue;
        if (segment == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    QByteArray clean;
    for (const QByteArray& segment : std::as_const(kept))
        clean += '/' + segment;
    return clean.isEmpty() ? QByteArray("/") : clean;
}

bool lstatPath(const QByteArray& path, struct stat* info)
{
    return ::lstat(path.constData(), info) == 0;
}

// mkdir -p where every folder it creates gets mode 0700 (the Trash and the data folder hold the
// user's deleted files and must not be readable by others). Returns errno, or 0.
int makePath(const QByteArray& path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (const int error = makePath(path.left(slash)))
            return error;
    }
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

QByteArray homeTrashRoot()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return QFile::encodeName(QDir::cleanPath(dataHome + QStringLiteral("/Trash")));
}

// The device a folder that may not exist yet would live on: that of its nearest existing ancestor.
bool deviceOfFutureFolder(QByteArray path, dev_t* device)
{
    struct stat info {};
    while (!path.isEmpty()) {
        if (::stat(path.constData(), &info) == 0) {
            *device = info.st_dev;
            return true;
        }
        const qsizetype slash = path.lastIndexOf('/');
        path = slash > 0 ? path.left(slash) : (slash == 0 && path != "/" ? QByteArray("/") : QByteArray());
    }
    return false;
}

// The top of the mount holding `folder` (an existing absolute folder on device `device`).
QByteArray mountTop(QByteArray folder, dev_t device)
{
    while (folder != "/") {
        const qsizetype slash = folder.lastIndexOf('/');
        const QByteArray parent = slash > 0 ? folder.left(slash) : QByteArray("/");
        struct stat info {};
        if (::stat(parent.constData(), &info) != 0 || info.st_dev != device)
            break;
        folder = parent;
    }
    return folder;
}

// The trash folder for an item on another mount, created if needed: $topdir/.Trash/$uid when the
// administrator provided a valid shared $topdir/.Trash (a real folder with the sticky bit), otherwise
// $topdir/.Trash-$uid, which must be a real folder owned by the user. Returns errno, or 0.
int mountTrashRoot(const QByteArray& top, QByteArray* root)
{
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::getuid()));

    struct stat info {};
    const QByteArray shared = base + "/.Trash";
    if (lstatPath(shared, &info) && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)) {
        const QByteArray candidate = shared + '/' + uid;
        if (::mkdir(candidate.constData(), 0700) == 0 || errno == EEXIST) {
            struct stat own {};
            if (lstatPath(candidate, &own) && S_ISDIR(own.st_mode) && own.st_uid == ::getuid()) {
                *root = candidate;
                return 0;
            }
        }
    }

    const QByteArray personal = base + "/.Trash-" + uid;
    if (::mkdir(personal.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    if (!lstatPath(personal, &info))
        return errno;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return EPERM;
    *root = personal;
    return 0;
}

// Percent-encoding of a local path for the Path key: every byte outside RFC 2396's unreserved set,
// except "/", becomes %XX.
QByteArray encodedPath(const QByteArray& path)
{
    return path.toPercentEncoding("/!*'()", QByteArray());
}

int writeAll(int fd, const QByteArray& data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += n;
    }
    return 0;
}

// Moves `from` to `to` unless `to` exists. Returns errno, or 0.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without RENAME_NOREPLACE: the name was checked free just before.
    struct stat info {};
    if (lstatPath(to, &info))
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

}   // namespace

std::optional<QString> moveToTrashNow(const QByteArray& nativePath, QByteArray* trashedPath)
{
    if (nativePath.isEmpty())
        return QStringLiteral("No item was given to move to the Trash.");
    const QByteArray item = absoluteCleanPath(nativePath);
    const QByteArray baseName = item.mid(item.lastIndexOf('/') + 1);
    const QString name = QFile::decodeName(baseName);   // for messages only
    // The system calls would stop at a NUL and act on another item.
    if (item.contains('\0'))
        return failure(name, systemError(EINVAL));

    struct stat itemInfo {};
    if (!lstatPath(item, &itemInfo)) {
        const int error = errno;
        if (error == ENOENT)
            return QStringLiteral("“%1” couldn't be moved to the Trash because it doesn't exist.").arg(name);
        return failure(name, systemError(error));
    }
    if (baseName.isEmpty())
        return failure(name, systemError(EBUSY));

    // rename() works within the file system of the item's folder. That folder is taken with its links
    // resolved (the item itself stays unresolved: a link is trashed as a link): reached through a
    // linked folder, the mount's top lies on the link's target, and a top found by walking up the
    // link's own path would put the trash inside the linked folder, where no file manager looks.
    char* resolvedParent = ::realpath(item.left(qMax<qsizetype>(1, item.lastIndexOf('/'))).constData(), nullptr);
    if (!resolvedParent)
        return failure(name, systemError(errno));
    const QByteArray parent(resolvedParent);
    std::free(resolvedParent);
    const QByteArray original = (parent == "/" ? QByteArray() : parent) + '/' + baseName;
    struct stat parentInfo {};
    if (::stat(parent.constData(), &parentInfo) != 0)
        return failure(name, systemError(errno));

    QByteArray trashRoot = homeTrashRoot();
    dev_t homeDevice = 0;
    if (!deviceOfFutureFolder(trashRoot, &homeDevice) || homeDevice != parentInfo.st_dev) {
        if (const int error = mountTrashRoot(mountTop(parent, parentInfo.st_dev), &trashRoot))
            return failure(name, QStringLiteral("the volume has no usable Trash (%1)").arg(systemError(error)));
    }
    const QByteArray filesFolder = trashRoot + "/files";
    const QByteArray infoFolder = trashRoot + "/info";
    for (const QByteArray& folder : {trashRoot, filesFolder, infoFolder}) {
        if (const int error = makePath(folder))
            return failure(name, systemError(error));
    }

    const QByteArray contents =
        "[Trash Info]\nPath=" + encodedPath(original) +
        "\nDeletionDate=" + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
        "\n";
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QByteArray trashName = attempt == 1 ? baseName : baseName + '.' + QByteArray::number(attempt);
        const QByteArray target = filesFolder + '/' + trashName;
        struct stat existing {};
        if (lstatPath(target, &existing))
            continue;   // a leftover without an info file still owns its name

        // Claiming the info file first makes the name ours even against another program trashing
        // something of the same name at the same moment.
        const QByteArray infoFile = infoFolder + '/' + trashName + ".trashinfo";
        const int fd = ::open(infoFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return failure(name, systemError(errno));
        }
        int error = writeAll(fd, contents);
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error == 0)
            error = renameNoReplace(original, target);
        if (error == 0) {
            if (trashedPath)
                *trashedPath = target;
            return std::nullopt;
        }
        ::unlink(infoFile.constData());
        if (error == EEXIST || error == ENOTEMPTY)
            continue;
        return failure(name, systemError(error));
    }
    return failure(name, systemError(EEXIST));
}

std::optional<QString> moveToTrashNow(const QString& path, QString* trashedPath)
{
    if (path.isEmpty())
        return moveToTrashNow(QByteArray());
    QByteArray trashed;
    std::optional<QString> error = moveToTrashNow(QFile::encodeName(path), &trashed);
    if (!error && trashedPath)
        *trashedPath = QFile::decodeName(trashed);
    return error;
}

void moveToTrash(const QString& path, QObject* context, std::function<void(std::optional<QString> error)> done)
{
    moveToTrash(QFile::encodeName(path), context, std::move(done));
}

void moveToTrash(const QByteArray& nativePath, QObject* context, std::function<void(std::optional<QString> error)> done)
{
    const bool guarded = context != nullptr;
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([nativePath, guarded, guard, done = std::move(done)]() mutable {
        std::optional<QString> error = moveToTrashNow(nativePath);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // The answer is posted to the application object (it outlives every request) and the
        // context is checked there, on the main thread, where it can be checked safely.
        QMetaObject::invokeMethod(
            app,
            [guarded, guard, done = std::move(done), error = std::move(error)] {
                if (guarded && guard.isNull())
                    return;
                if (done)
                    done(error);
            },
            Qt::QueuedConnection);
    });
}
