#pragma once

#include <QByteArray>

#include <dirent.h>

#include <functional>

// Calls visit(entry) for every entry of the folder at path (the file system's bytes) in listing order,
// with "." and ".." left out. False when the folder cannot be listed. Runs on the caller's thread.
bool listFolder(const QByteArray& path, const std::function<void(const dirent&)>& visit);

// Something exists at the entry of the folder parent and it is a folder, following symbolic links.
bool isFolderEntry(const QByteArray& parent, const dirent& entry);
// The same for a regular file.
bool isFileEntry(const QByteArray& parent, const dirent& entry);
