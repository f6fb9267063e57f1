#pragma once

#include "catalogue/WeightsFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include <sys/stat.h>

// Measurements of one model folder for the menu. Both run on the caller's thread and never fail.
// The QByteArray forms take the folder as the file system names it (ParsedModel::nativePath), so a
// name that is not valid UTF-8 measures its own folder; the QString forms encode their path first.

// The sum of the logical sizes of the regular files below path, walked recursively without entering
// hidden folders (names starting with ".") or following symbolic links; hidden files and links count
// nothing, so a hub repository counts each blob once and its snapshot links not at all. Unreadable
// subfolders are skipped; a path that cannot be walked measures 0, and so does a walk that cannot be
// finished (the process is out of descriptors or memory, the tree moved away meanwhile) rather than
// a partial sum. However deep the tree, the walk holds a few descriptors only. The sum saturates at
// the largest qint64.
qint64 folderSize(const QByteArray& nativePath);
qint64 folderSize(const QString& path);

// What one walk of a model folder tells: folderSize's sum and formatFromFolder's format (NameParser.h)
// together, for the scans that need both, the files over weightsFileMinBytes that the sum counted, the
// folder's folderDateAdded, and its folders of the first two levels ("blobs", "snapshots/<sha>"; not
// hidden ones, not links) as relative paths, in walk order, and the names of its files and links that
// end ".gguf" (any case) at any depth.
struct FolderContents {
    qint64 size = 0;
    std::optional<QString> format;
    QList<LargeFile> largeFiles;
    QDateTime dateAdded;
    QList<QByteArray> folders;
    QList<QByteArray> ggufNames = {};
};
FolderContents measureFolderContents(const QByteArray& nativePath);

// The birth time of path itself where the file system records one, else its modification time, else
// distantPast(). A symbolic link at path is followed (a linked model folder dates from its target).
QDateTime folderDateAdded(const QByteArray& nativePath);
QDateTime folderDateAdded(const QString& path);

// folderDateAdded's date from what statx reported (asked for STATX_BTIME and STATX_MTIME).
QDateTime dateAddedOf(const struct statx& info);

// A valid date before every date a file system can report (0001-01-01 UTC): "no date known".
QDateTime distantPast();
