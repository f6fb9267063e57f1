#include "catalogue/FolderMeasure.h"

#include <QFile>
#include <QTimeZone>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

QDateTime dateOf(const struct statx_timestamp& stamp)
{
    const qint64 msecs = qint64(stamp.tv_sec) * 1000 + qint64(stamp.tv_nsec) / 1000000;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
    // The sentinel must stay strictly older than anything real.
    if (!date.isValid() || date <= distantPast())
        return distantPast().addMSecs(1);
    return date;
}

}   // namespace

QDateTime distantPast()
{
    static const QDateTime sentinel(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    return sentinel;
}

qint64 folderSize(const QString& path)
{
    const int rootFd = open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return 0;
    DIR* root = fdopendir(rootFd);
    if (!root) {
        close(rootFd);
        return 0;
    }

    qint64 total = 0;
    std::vector<DIR*> stack{root};
    while (!stack.empty()) {
        DIR* folder = stack.back();
        const dirent* entry = readdir(folder);
        if (!entry) {
            closedir(folder);
            stack.pop_back();
            continue;
        }
        if (entry->d_name[0] == '.')   // hidden, and "." and ".."
            continue;
        // The entry type from the listing saves a stat call for links and folders.
        unsigned char type = entry->d_type;
        struct stat info {};
        bool haveInfo = false;
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            haveInfo = true;
            type = S_ISREG(info.st_mode) ? DT_REG : (S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK);
        }
        if (type == DT_REG && haveInfo) {
            total += qint64(info.st_size);
        } else if (type == DT_DIR) {
            const int fd = openat(dirfd(folder), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;   // unreadable: skip it and go on
            if (DIR* child = fdopendir(fd))
                stack.push_back(child);
            else
                close(fd);
        }
    }
    return total;
}

QDateTime folderDateAdded(const QString& path)
{
    struct statx info {};
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return distantPast();
    if (info.stx_mask & STATX_BTIME)
        return dateOf(info.stx_btime);
    if (info.stx_mask & STATX_MTIME)
        return dateOf(info.stx_mtime);
    return distantPast();
}
