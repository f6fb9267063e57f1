#pragma once

#include <QString>

// Opens `path` (a local folder) in the desktop's file browser, through QDesktopServices, so a handler
// registered there for "file" URLs receives it instead. Does nothing for an empty path.
void openFolder(const QString& path);
