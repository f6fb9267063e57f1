#pragma once

#include <QtGlobal>

// Where a download puts its files.
enum class DownloadDestination : quint8 {
    hubCache,   // the shared hub cache: blobs, a snapshot and refs/main, as the hub's own client does
    lmStudio,   // LM Studio's models folder (lmStudioRoot()), <root>/<publisher>/<repo>/<file> (GGUF only)
};
