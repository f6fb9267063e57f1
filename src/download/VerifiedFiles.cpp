/*
 * Remembers a yes-or-no verdict per path together with a stamp of the file's identity, and gives
 * it back only while a fresh stat yields the same stamp.
 */
#include "download/VerifiedFiles.h"

#include <QFile>

#include <sys/stat.h>

std::optional<VerifiedFiles::Stamp> VerifiedFiles::stampOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Seconds and nanoseconds are merged into one number, so two changes within the same second
    // still differ where the file system records them.
    return Stamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                 qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, false};
}

std::optional<bool> VerifiedFiles::verdict(const QString& path) const
{
    const auto found = stamps.constFind(path);
    const std::optional<Stamp> now = stampOf(path);
    if (found == stamps.constEnd() || !now || now->device != found->device || now->inode != found->inode ||
        now->size != found->size || now->modifiedNs != found->modifiedNs)
        return std::nullopt;
    return found->wanted;
}

void VerifiedFiles::record(const QString& path, bool wanted)
{
    std::optional<Stamp> now = stampOf(path);
    if (!now) {
        // Without a file, an older verdict for this path is dropped too.
        stamps.remove(path);
        return;
    }
    now->wanted = wanted;
    stamps.insert(path, *now);
}
