#include "catalogue/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace {

// One open folder, closed when it goes out of scope. A plain descriptor listed with getdents64: a DIR
// stream would cost two more system calls per folder (fdopendir checks the descriptor again) and a
// buffer allocated per folder.
class OpenFolder {
public:
    OpenFolder() = default;
    explicit OpenFolder(int opened) : descriptor(opened) {}
    OpenFolder(OpenFolder&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}
    OpenFolder& operator=(OpenFolder&& other) noexcept
    {
        std::swap(descriptor, other.descriptor);
        return *this;
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder()
    {
        if (descriptor >= 0)
            close(descriptor);
    }

    bool isOpen() const { return descriptor >= 0; }
    int fd() const { return descriptor; }

private:
    int descriptor = -1;
};

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

struct Level {
    QByteArray name;   // in its parent; empty for the root
    Identity identity;
    std::vector<WalkEntry> entries;
    std::size_t next = 0;
    int depth = 0;
    bool hasFolders = false;
};

// Running out of descriptors or memory says nothing about the folder: the walk cannot go on.
bool isResourceError(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

enum class Opened { ok, unreadable, failed };

// Opens a folder at name inside parent (or the path itself when parent is AT_FDCWD), never through a
// link, and reads its identity (and, when rootTimes is given, its dates, in the same call).
Opened openFolder(int parent, const QByteArray& name, OpenFolder* folder, Identity* identity,
                  FolderTimes* rootTimes = nullptr)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent == AT_FDCWD ? 0 : O_NOFOLLOW);
    OpenFolder opened(openat(parent, name.constData(), flags));
    if (!opened.isOpen())
        return isResourceError(errno) ? Opened::failed : Opened::unreadable;
    struct statx info {};
    const unsigned int mask = STATX_INO | (rootTimes ? STATX_BTIME | STATX_MTIME : 0);
    if (statx(opened.fd(), "", AT_EMPTY_PATH, mask, &info) != 0)
        return isResourceError(errno) ? Opened::failed : Opened::unreadable;
    *identity = Identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    if (rootTimes) {
        rootTimes->birth = info.stx_mask & STATX_BTIME ? std::optional(info.stx_btime) : std::nullopt;
        rootTimes->modified = info.stx_mask & STATX_MTIME ? std::optional(info.stx_mtime) : std::nullopt;
    }
    *folder = std::move(opened);
    return Opened::ok;
}

// The entries of an open folder, "." and ".." included, a block of them per system call.
class FolderEntries {
public:
    explicit FolderEntries(int fd) : descriptor(fd) {}

    const struct dirent64* next()
    {
        if (offset >= filled) {
            const ssize_t count = getdents64(descriptor, buffer, sizeof buffer);
            if (count <= 0)
                return nullptr;
            filled = std::size_t(count);
            offset = 0;
        }
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        return entry;
    }

private:
    int descriptor;
    alignas(struct dirent64) char buffer[32 * 1024];
    std::size_t filled = 0;
    std::size_t offset = 0;
};

// Reads the whole listing of an open folder, hidden entries left out.
void listFolder(const OpenFolder& folder, bool readSizes, Level* level)
{
    FolderEntries entries(folder.fd());
    while (const struct dirent64* entry = entries.next()) {
        if (entry->d_name[0] == '.')   // hidden, and "." and ".."
            continue;
        WalkEntry listed{QByteArray(entry->d_name), WalkEntry::Kind::other, -1, level->depth};
        // The entry type from the listing saves a stat call for links and folders.
        unsigned char type = entry->d_type;
        struct stat info {};
        bool haveInfo = false;
        if (type == DT_UNKNOWN || (type == DT_REG && readSizes)) {
            if (fstatat(folder.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                haveInfo = true;
                type = S_ISREG(info.st_mode) ? DT_REG : (S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK);
            } else if (type == DT_UNKNOWN) {
                type = DT_LNK;   // nothing known about it: it counts as neither file nor folder
            }
        }
        if (type == DT_REG) {
            listed.kind = WalkEntry::Kind::regularFile;
            if (haveInfo && readSizes)
                listed.size = qint64(info.st_size);
        } else if (type == DT_DIR) {
            listed.kind = WalkEntry::Kind::folder;
            level->hasFolders = true;
        }
        level->entries.push_back(std::move(listed));
    }
}

// Opens levels.back() again when climbing back to it: through ".." of the folder just left, or, where
// that is not allowed (a folder that may be listed but not searched), down from the root by name.
// Every step must arrive at the folder recorded on the way down.
bool reopenLevel(const QByteArray& root, const std::vector<Level>& levels, OpenFolder* current)
{
    OpenFolder parent;
    Identity identity;
    if (openFolder(current->fd(), QByteArrayLiteral(".."), &parent, &identity) == Opened::ok &&
        identity == levels.back().identity) {
        *current = std::move(parent);
        return true;
    }
    *current = OpenFolder();
    OpenFolder step;
    if (openFolder(AT_FDCWD, root, &step, &identity) != Opened::ok || identity != levels.front().identity)
        return false;
    for (std::size_t i = 1; i < levels.size(); ++i) {
        OpenFolder next;
        if (openFolder(step.fd(), levels[i].name, &next, &identity) != Opened::ok || identity != levels[i].identity)
            return false;
        step = std::move(next);
    }
    *current = std::move(step);
    return true;
}

}   // namespace

WalkEnd walkFolderTree(const QByteArray& root, bool readSizes, const std::function<bool(const WalkEntry&)>& visit,
                       FolderTimes* rootTimes)
{
    if (root.isEmpty() || root.contains('\0'))
        return WalkEnd::failed;
    OpenFolder current;   // the folder of the deepest level that still has folders to enter
    std::vector<Level> levels(1);
    if (openFolder(AT_FDCWD, root, &current, &levels.front().identity, rootTimes) != Opened::ok)
        return WalkEnd::failed;
    listFolder(current, readSizes, &levels.front());
    std::size_t openLevel = 0;   // the level whose folder `current` is

    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            const bool wasOpen = openLevel == levels.size() - 1;
            levels.pop_back();
            if (wasOpen && !levels.empty()) {
                if (!reopenLevel(root, levels, &current))
                    return WalkEnd::failed;
                openLevel = levels.size() - 1;
            }
            continue;
        }
        const WalkEntry& entry = level.entries[level.next++];
        if (!visit(entry))
            return WalkEnd::stopped;
        if (entry.kind != WalkEntry::Kind::folder)
            continue;

        // Only a level with folders keeps its folder open, so the top level is the open one here.
        Level child;
        child.name = entry.name;
        child.depth = level.depth + 1;
        OpenFolder opened;
        const Opened result = openFolder(current.fd(), child.name, &opened, &child.identity);
        if (result == Opened::failed)
            return WalkEnd::failed;
        if (result == Opened::unreadable)
            continue;   // skipped, the walk goes on
        listFolder(opened, readSizes, &child);
        const bool descend = child.hasFolders;
        levels.push_back(std::move(child));
        if (descend) {
            current = std::move(opened);   // the parent closes: one open folder, however deep
            openLevel = levels.size() - 1;
        }
    }
    return WalkEnd::finished;
}
