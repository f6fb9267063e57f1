#pragma once

// Internal to the download library.

#include <QSet>
#include <QString>

// Removes what unfinished downloads of earlier runs left that nobody can continue: partial files in
// the hub cache's blobs folders and in LM Studio's model folders that kept (full paths) does not
// name, and the temporary files older versions kept in ~/.cache/larkspan. Other tools' files are
// never touched.
void removeStalePartialFiles(const QSet<QString>& kept);
