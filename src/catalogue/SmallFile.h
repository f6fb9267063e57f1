#pragma once

#include <QByteArray>
#include <QDateTime>

#include <optional>

// The whole file at `path` (the file system's own bytes) when it is a regular file of at most `limit`
// bytes; nothing when it is anything else, larger, grew past its size while being read, or cannot be
// read. It is opened without blocking, so a FIFO or a device put where a small file should be cannot
// hold the caller, which may be the main thread. For the small files other tools leave: settings,
// pointers, manifests, tokens.
std::optional<QByteArray> readSmallFile(const QByteArray& path, qint64 limit);

// The same, and when the file is read, its folderDateAdded (FolderMeasure.h) in dateAdded, taken from the
// opened file in the same call that checks it: no second look-up of the path.
std::optional<QByteArray> readSmallFile(const QByteArray& path, qint64 limit, QDateTime* dateAdded);
