#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Measurements of one model folder for the menu. Both run on the caller's thread and never fail.

// The sum of the logical sizes of the regular files below path, walked recursively without entering
// hidden folders (names starting with ".") or following symbolic links; hidden files and links count
// nothing, so a hub repository counts each blob once and its snapshot links not at all. Unreadable
// subfolders are skipped; a path that cannot be walked measures 0.
qint64 folderSize(const QString& path);

// The birth time of path itself where the file system records one, else its modification time, else
// distantPast(). A symbolic link at path is followed (a linked model folder dates from its target).
QDateTime folderDateAdded(const QString& path);

// A valid date before every date a file system can report (0001-01-01 UTC): "no date known".
QDateTime distantPast();
