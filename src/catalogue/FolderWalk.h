#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/stat.h>

#include <functional>
#include <optional>

// One entry met by walkFolderTree.
struct WalkEntry {
    enum class Kind { regularFile, folder, other };   // other: links (never followed), pipes, devices, …
    QByteArray name;   // the file system's bytes
    Kind kind;
    qint64 size;   // a regular file's logical size when sizes were asked for and could be read, else -1
    int depth = 0;   // 0 for the root's own entries, 1 for those of its subfolders, …
};

// The dates of a walk's root, as the file system records them.
struct FolderTimes {
    std::optional<struct statx_timestamp> birth;
    std::optional<struct statx_timestamp> modified;
};

enum class WalkEnd {
    finished,   // every reachable entry was visited
    stopped,   // the visitor asked to stop
    failed,   // the root could not be opened, or the walk could not go on (out of descriptors or memory,
              // or the tree was moved while it was walked): what was visited is not the whole tree
};

// Visits the tree below root (the file system's bytes) depth-first, each folder as an entry before its
// contents, every folder's entries in listing order. Hidden entries (names starting with ".") are left
// out and hidden folders not entered; links are never followed. A subfolder that cannot be opened for
// lack of permission is visited as an entry but not entered. visit returns false to stop the walk.
//
// However deep the tree, at most three descriptors are open at a time: a folder is listed whole and
// closed before its subfolders are entered, and the walk climbs back through "..", checking that it
// arrives where it came from. With readSizes, regular files are measured while their folder is listed.
// Runs on the caller's thread. rootTimes, when given, receives the root's dates once it is opened (it
// is left as it was when the root cannot be opened).
WalkEnd walkFolderTree(const QByteArray& root, bool readSizes, const std::function<bool(const WalkEntry&)>& visit,
                       FolderTimes* rootTimes = nullptr);
