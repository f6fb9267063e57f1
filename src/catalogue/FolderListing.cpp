/*
 * Lists one folder, without descending, by handing its readdir entries to a callback, which can
 * pass them with the same parent path to the two kind tests built on one helper.
 */
#include "catalogue/FolderListing.h"

#include <sys/stat.h>

#include <cstring>

bool listFolder(const QByteArray& path, const std::function<void(const dirent&)>& visit)
{
    DIR* folder = opendir(path.constData());
    if (!folder)
        return false;
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The entry belongs to the stream and may be overwritten by the next readdir, so visit
        // must copy what it keeps.
        visit(*entry);
    }
    closedir(folder);
    return true;
}

namespace {

// The entry's kind as d_type tells it, asking the file system only for links and unknown types.
bool entryIs(const QByteArray& parent, const dirent& entry, unsigned char type, mode_t mode)
{
    if (entry.d_type == type)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    struct stat info {};
    const QByteArray path = QByteArray(parent).append('/').append(entry.d_name);
    // stat follows links, so a link to a folder matches S_IFDIR and a dangling one matches
    // nothing.
    return stat(path.constData(), &info) == 0 && (info.st_mode & S_IFMT) == mode;
}

}   // namespace

bool isFolderEntry(const QByteArray& parent, const dirent& entry)
{
    return entryIs(parent, entry, DT_DIR, S_IFDIR);
}

bool isFileEntry(const QByteArray& parent, const dirent& entry)
{
    return entryIs(parent, entry, DT_REG, S_IFREG);
}
