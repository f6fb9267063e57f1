/*
 * Turns stat results into a comparable, hashable key, one conversion serving both a path and an
 * already open descriptor.
 */
#include "catalogue/FileIdentity.h"

#include <sys/stat.h>

size_t qHash(const FileIdentity& identity, size_t seed)
{
    return qHashMulti(seed, identity.device, identity.inode, identity.size, identity.mtimeNs);
}

FileIdentity fileIdentityOf(const struct stat& info)
{
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                        qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<FileIdentity> fileIdentity(const QByteArray& path)
{
    struct stat info {};
    // A path with an embedded NUL is refused because stat would stop there and could describe
    // another file.
    if (path.isEmpty() || path.contains('\0') || stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return fileIdentityOf(info);
}
