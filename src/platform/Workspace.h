#pragma once

#include <QString>

#include <functional>

// Opens `path` (a local folder) in the desktop's file browser. Does nothing for an empty path.
void openFolder(const QString& path);

// Test hook: when set, openFolder calls `handler` with the path instead of opening anything.
// Pass an empty function to restore the real behaviour.
void setOpenFolderHandlerForTesting(std::function<void(const QString& path)> handler);
