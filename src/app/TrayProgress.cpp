#include "app/TrayProgress.h"

#include <algorithm>

std::optional<double> trayProgress(const QList<DownloadState>& downloads)
{
    bool unfinished = false;
    qint64 done = 0;
    qint64 total = 0;
    for (const DownloadState& state : downloads) {
        if (!state.isDownloading() && !state.isQueued() && !state.isPaused())
            continue;
        unfinished = true;
        if ((state.isDownloading() || state.isPaused()) && state.totalBytes() > 0) {
            done += std::min(state.bytesDownloaded(), state.totalBytes());
            total += state.totalBytes();
        }
    }
    if (!unfinished)
        return std::nullopt;
    return total > 0 ? double(done) / double(total) : 0.0;
}
