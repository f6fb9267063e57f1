/*
 * Works out where a repository's files belong in the hub cache or in LM Studio's folder, tests
 * whether they are there, and moves a finished transfer into LM Studio's folder. Names are checked
 * before they are joined into a path, and a refused name comes back as none or an empty path,
 * which the file test then reports as not placed.
 */
#include "download/DownloadPlacement.h"

#include "download/DownloadMessages.h"

#include "catalogue/HubCacheLayout.h"
#include "catalogue/StoreRoots.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

std::optional<QString> mainRefSha(const QString& repoID)
{
    if (!isSafeRepoID(repoID))
        return std::nullopt;
    QFile ref(repoDirectory(repoID) + QStringLiteral("/refs/main"));
    // The size limit keeps an oversized file from being read into memory. A missing file has size
    // 0 and is caught by the failing open.
    if (ref.size() > 1024 || !ref.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString sha = QString::fromUtf8(ref.readAll()).trimmed();
    return isPlainPathSegment(sha) ? std::optional<QString>(sha) : std::nullopt;
}

std::optional<QString> lmStudioFolder(const QString& repoID)
{
    const QStringList parts = repoID.split(QLatin1Char('/'));
    // "publisher/model" splits into two parts; "model" or "a/b/c" gives one or three and has no
    // folder here.
    if (!isSafeRepoID(repoID) || parts.size() != 2)
        return std::nullopt;
    return lmStudioRoot() + QLatin1Char('/') + parts[0] + QLatin1Char('/') + parts[1];
}

std::optional<QString> lmStudioFilePath(const QString& repoID, const QString& filePath)
{
    const std::optional<QString> folder = lmStudioFolder(repoID);
    if (!folder || !isSafeRepoFilePath(filePath))
        return std::nullopt;
    return *folder + QLatin1Char('/') + filePath.section(QLatin1Char('/'), -1);
}

QString placedFilePath(const QString& repoID, const QString& sha, const QString& filePath,
                       DownloadDestination destination)
{
    // The sha plays no part in LM Studio paths, so areFilesPlaced may pass an empty one.
    if (destination == DownloadDestination::lmStudio)
        return lmStudioFilePath(repoID, filePath).value_or(QString());
    if (!isSafeRepoID(repoID) || !isPlainPathSegment(sha) || !isSafeRepoFilePath(filePath))
        return {};
    return repoDirectory(repoID) + QStringLiteral("/snapshots/") + sha + QLatin1Char('/') + filePath;
}

bool isRegularFileOfSize(const QString& path, std::optional<qint64> expectedSize)
{
    struct stat info {};
    // stat follows links, so a snapshot link whose blob is gone counts as absent.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return !expectedSize || qint64(info.st_size) == *expectedSize;
}

bool areFilesPlaced(const QString& repoID, const QStringList& files, DownloadDestination destination)
{
    QString sha;
    if (destination == DownloadDestination::hubCache) {
        const std::optional<QString> ref = mainRefSha(repoID);
        if (!ref)
            return false;
        sha = *ref;
    }
    // Presence alone is tested here, as no sizes are known.
    for (const QString& file : files) {
        if (!isRegularFileOfSize(placedFilePath(repoID, sha, file, destination), std::nullopt))
            return false;
    }
    return true;
}

FsResult<void> placeInLMStudio(const QString& repoID, const QString& filePath, const TransferOutcome& outcome)
{
    const std::optional<QString> target = lmStudioFilePath(repoID, filePath);
    const std::optional<QString> folder = lmStudioFolder(repoID);
    // blobName is checked too because it is joined to the folder below.
    if (!target || !folder || !isPlainPathSegment(outcome.blobName)) {
        QFile::remove(outcome.partialPath);
        return FsResult<void>::failure(lmStudioNameMessage);
    }
    struct stat there {};
    // lstat looks at the entry itself: even a dangling link occupies the name, and a link never
    // passes as a file of the same size.
    const bool occupied = ::lstat(QFile::encodeName(*target).constData(), &there) == 0;
    const bool sameSize = occupied && S_ISREG(there.st_mode) && qint64(there.st_size) == outcome.bytesReceived;
    if (outcome.kind == TransferOutcome::Kind::alreadyPresent) {
        const QString source = *folder + QLatin1Char('/') + outcome.blobName;
        // Nothing needs copying when the file's own name is its blob name, or when a regular file
        // of the received size holds the target.
        if (source == *target || sameSize)
            return {};
        if (occupied)
            return FsResult<void>::failure(differentFileMessage(*target));
        if (!QFile::copy(source, *target))
            return FsResult<void>::failure(QStringLiteral("Could not copy %1 to %2").arg(source, *target));
        return {};
    }
    // RENAME_NOREPLACE makes the check and the move one step, so a file that appeared after the
    // lstat above is not overwritten.
    if (::renameat2(AT_FDCWD, QFile::encodeName(outcome.partialPath).constData(), AT_FDCWD,
                    QFile::encodeName(*target).constData(), RENAME_NOREPLACE) != 0) {
        // errno is saved first, since removing the partial file may change it.
        const int error = errno;
        QFile::remove(outcome.partialPath);
        if (error == EEXIST)
            return FsResult<void>::failure(differentFileMessage(*target));
        return FsResult<void>::failure(qt_error_string(error) + QStringLiteral(": ") + *target);
    }
    return {};
}
