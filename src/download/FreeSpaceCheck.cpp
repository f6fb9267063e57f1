/*
 * Compares the bytes still needed plus a margin with what the target volume has free. The
 * path-based check first walks up to a folder that exists, measures there, and leaves verdict and
 * message to the arithmetic check.
 */
#include "download/FreeSpaceCheck.h"

#include "catalogue/ByteFormatter.h"
#include "catalogue/SaturatingSum.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

qint64 freeSpaceMargin(qint64 neededBytes)
{
    const qint64 bytes = qMax<qint64>(0, neededBytes);
    // Rounds up without adding 99 first, which could overflow: 20,000,000,001 bytes give
    // 200,000,000 + 1.
    const qint64 onePercent = bytes / 100 + (bytes % 100 != 0 ? 1 : 0);
    return qMax(onePercent, freeSpaceMinimumMargin);
}

std::optional<QString> freeSpaceShortage(qint64 neededBytes, qint64 availableBytes)
{
    const qint64 bytes = qMax<qint64>(0, neededBytes);
    const qint64 margin = freeSpaceMargin(bytes);
    if (availableBytes >= saturatingAdd(bytes, margin))
        return std::nullopt;
    return QStringLiteral("Not enough disk space: the download needs %1 (and %2 to spare), but only %3 is free.")
        .arg(byteFormatter(bytes), byteFormatter(margin), byteFormatter(qMax<qint64>(0, availableBytes)));
}

QString nearestExistingFolder(const QString& destination)
{
    QString path = QDir::cleanPath(QDir(destination).absolutePath());
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        // A root is its own parent, so the walk ends here even when the root does not exist.
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

std::optional<QString> freeSpaceShortageAt(const QString& destination, qint64 neededBytes)
{
    const QStorageInfo storage(nearestExistingFolder(destination));
    if (!storage.isValid() || !storage.isReady() || storage.bytesAvailable() < 0)
        return std::nullopt;
    return freeSpaceShortage(neededBytes, storage.bytesAvailable());
}
