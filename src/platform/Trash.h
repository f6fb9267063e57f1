#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Moves the file or folder at `path` to the user's Trash following the freedesktop.org Trash
// standard: the home trash ($XDG_DATA_HOME/Trash, default ~/.local/share/Trash) for items on the
// home's file system, $topdir/.Trash-$UID for items on another mount. The mount is that of the
// item's folder with its links resolved (a cache reached through a linked folder goes to the trash of
// the disk it is on), and the info entry records that resolved path; the item itself, when it is a
// link, is trashed as a link. The work runs off the main
// thread; `done` is then called on the main thread, only if `context` still lives, with no value on
// success or with a readable error (the file system's description) on failure. On failure nothing was
// moved and no trash info entry is left behind.
//
// The QByteArray forms take the path as the file system's bytes (a name that is not valid UTF-8 stays
// exactly the item that was listed); the QString forms encode the path with QFile::encodeName first.
void moveToTrash(const QByteArray& nativePath, QObject* context,
                 std::function<void(std::optional<QString> error)> done);
void moveToTrash(const QString& path, QObject* context, std::function<void(std::optional<QString> error)> done);

// The synchronous core of moveToTrash, on the calling thread. Returns the error text, or no value on
// success; `trashedPath`, when given, receives where the item now lives.
std::optional<QString> moveToTrashNow(const QByteArray& nativePath, QByteArray* trashedPath = nullptr);
std::optional<QString> moveToTrashNow(const QString& path, QString* trashedPath = nullptr);
