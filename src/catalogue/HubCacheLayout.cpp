#include "catalogue/HubCacheLayout.h"

#include "catalogue/StoreRoots.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error, const QString& path)
{
    return qt_error_string(error) + QStringLiteral(": ") + path;
}

template <typename T> FsResult<T> unsafeName(const QString& what, const QString& name)
{
    return FsResult<T>::failure(QStringLiteral("Refused an unsafe %1 from the server: “%2”").arg(what, name));
}

template <typename T> FsResult<T> unsafeRepoID(const QString& repoID)
{
    return unsafeName<T>(QStringLiteral("repository id"), printableRepoID(repoID));
}

// mkdir -p: every missing folder of path, with the default permissions. Most calls find the folder
// there already, so the deepest one is looked at first: one stat, not a mkdir and a stat per level,
// for each file placed.
FsResult<void> makeFolders(const QString& path)
{
    // The folders to make, the deepest first, up to the first one that exists.
    QStringList missing;
    QString current = path;
    while (current.size() > 1) {
        const QByteArray encoded = QFile::encodeName(current);
        struct stat info {};
        if (stat(encoded.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return FsResult<void>::failure(systemError(ENOTDIR, current));
            break;
        }
        if (const int error = errno; error != ENOENT && error != ENOTDIR)
            return FsResult<void>::failure(systemError(error, current));
        missing.append(current);
        current.truncate(std::max<qsizetype>(current.lastIndexOf(QLatin1Char('/')), 0));
    }
    for (auto folder = missing.crbegin(); folder != missing.crend(); ++folder) {
        const QByteArray encoded = QFile::encodeName(*folder);
        if (mkdir(encoded.constData(), 0777) == 0)
            continue;
        // Made by someone else meanwhile is as good as made here.
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && stat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        return FsResult<void>::failure(systemError(error == EEXIST ? ENOTDIR : error, *folder));
    }
    return {};
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

// Removes whatever sits at path (file, link or folder tree); a link is removed, never followed.
void removeEntry(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (lstat(encoded.constData(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        unlink(encoded.constData());
        return;
    }
    // QDir::removeRecursively deletes links inside the tree without following them.
    QDir(path).removeRecursively();
}

// Makes a rename in folder durable; a folder that cannot be opened is left to the file system.
void syncFolder(const QByteArray& folder)
{
    const int fd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

}   // namespace

bool isPlainPathSegment(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool isSafeRepoID(const QString& repoID)
{
    if (repoID.isEmpty())
        return false;
    for (const QChar c : repoID) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char('\\'))
            return false;
    }
    const QStringList parts = repoID.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    return std::all_of(parts.begin(), parts.end(), [](const QString& part) {
        return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..");
    });
}

QString printableRepoID(const QString& repoID)
{
    QString printable = repoID;
    for (QChar& c : printable) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    return printable;
}

bool isSafeRepoFilePath(const QString& filePath)
{
    if (filePath.isEmpty())
        return false;
    const QStringList segments = filePath.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    for (const QString& segment : segments) {
        if (!isPlainPathSegment(segment))
            return false;
    }
    return true;
}

QString repoDirectory(const QString& repoID)
{
    return hubCacheRoot() + QStringLiteral("/models--") +
           repoID.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QStringLiteral("--"));
}

bool isRepoDownloaded(const QString& repoID)
{
    if (!isSafeRepoID(repoID))
        return false;
    struct stat info {};
    return stat(QFile::encodeName(repoDirectory(repoID) + QStringLiteral("/refs/main")).constData(), &info) == 0;
}

FsResult<QString> prepareRepoDirectory(const QString& repoID, const QString& sha)
{
    if (!isSafeRepoID(repoID))
        return unsafeRepoID<QString>(repoID);
    if (!isPlainPathSegment(sha))
        return unsafeName<QString>(QStringLiteral("commit sha"), sha);
    const QString repo = repoDirectory(repoID);
    const QStringList folders{repo + QStringLiteral("/blobs"), repo + QStringLiteral("/refs"),
                              repo + QStringLiteral("/snapshots/") + sha};
    for (const QString& folder : folders) {
        if (const FsResult<void> made = makeFolders(folder); !made)
            return FsResult<QString>::failure(made.error());
    }
    return repo;
}

FsResult<void> writeMainRef(const QString& repoID, const QString& sha)
{
    if (!isSafeRepoID(repoID))
        return unsafeRepoID<void>(repoID);
    if (!isPlainPathSegment(sha))
        return unsafeName<void>(QStringLiteral("commit sha"), sha);
    const QString target = repoDirectory(repoID) + QStringLiteral("/refs/main");
    // A temporary file beside the target, renamed over it: readers see the old ref or the new one,
    // and a link at refs/main is replaced rather than written through.
    const QString temporary = target + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
    const QByteArray encodedTemporary = QFile::encodeName(temporary);
    const int fd = open(encodedTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return FsResult<void>::failure(systemError(errno, temporary));
    // The bytes reach the disk before the name does: after a power cut refs/main is either absent or
    // whole, never an empty file that reads as a finished download.
    const bool written = writeAll(fd, sha.toUtf8()) && fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (written && error == 0 && rename(encodedTemporary.constData(), QFile::encodeName(target).constData()) == 0) {
        syncFolder(QFile::encodeName(repoDirectory(repoID) + QStringLiteral("/refs")));
        return {};
    }
    if (error == 0)
        error = errno;
    unlink(encodedTemporary.constData());
    return FsResult<void>::failure(systemError(error != 0 ? error : EIO, target));
}

FsResult<QString> placeBlob(const QString& repoID, const QString& downloadedFile, const QString& blobHash)
{
    if (!isSafeRepoID(repoID))
        return unsafeRepoID<QString>(repoID);
    if (!isPlainPathSegment(blobHash))
        return unsafeName<QString>(QStringLiteral("blob name"), blobHash);
    const QString blob = repoDirectory(repoID) + QStringLiteral("/blobs/") + blobHash;
    const QByteArray encodedBlob = QFile::encodeName(blob);
    const QByteArray encodedDownload = QFile::encodeName(downloadedFile);
    struct stat info {};
    if (stat(encodedBlob.constData(), &info) == 0) {
        // Identical content is stored once: keep the blob already there.
        unlink(encodedDownload.constData());
        return blob;
    }
    if (rename(encodedDownload.constData(), encodedBlob.constData()) == 0)
        return blob;
    if (errno != EXDEV)
        return FsResult<QString>::failure(systemError(errno, blob));

    // Another file system: copy beside the blob first, so the blob itself appears whole or not at all.
    const QString staging = blob + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
    QFile source(downloadedFile);
    if (!source.copy(staging)) {
        QFile::remove(staging);
        return FsResult<QString>::failure(source.errorString() + QStringLiteral(": ") + blob);
    }
    if (rename(QFile::encodeName(staging).constData(), encodedBlob.constData()) != 0) {
        const int error = errno;
        QFile::remove(staging);
        return FsResult<QString>::failure(systemError(error, blob));
    }
    unlink(encodedDownload.constData());
    return blob;
}

FsResult<void> linkSnapshotFile(const QString& repoID, const QString& sha, const QString& filePath,
                                const QString& blobHash)
{
    if (!isSafeRepoID(repoID))
        return unsafeRepoID<void>(repoID);
    if (!isPlainPathSegment(sha))
        return unsafeName<void>(QStringLiteral("commit sha"), sha);
    if (!isPlainPathSegment(blobHash))
        return unsafeName<void>(QStringLiteral("blob name"), blobHash);
    if (!isSafeRepoFilePath(filePath))
        return unsafeName<void>(QStringLiteral("file path"), filePath);

    const QString snapshot = repoDirectory(repoID) + QStringLiteral("/snapshots/") + sha;
    const QString link = snapshot + QLatin1Char('/') + filePath;
    const qsizetype slash = link.lastIndexOf(QLatin1Char('/'));
    if (const FsResult<void> made = makeFolders(link.left(slash)); !made)
        return made;

    // From snapshots/<sha>/<path> up to the repository folder: one "../" per segment, plus one for <sha>.
    const qsizetype depth = filePath.count(QLatin1Char('/')) + 1;
    const QString target = QStringLiteral("../").repeated(depth + 1) + QStringLiteral("blobs/") + blobHash;

    // Whatever sits at the link path goes, a dangling link included (lstat, not an existence test).
    removeEntry(link);
    if (symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0)
        return FsResult<void>::failure(systemError(errno, link));
    return {};
}
