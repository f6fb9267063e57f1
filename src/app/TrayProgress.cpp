/*
 * Sums bytes over the active downloads in one pass, then divides once, so large downloads weigh
 * more than small ones.
 */
#include "app/TrayProgress.h"

#include <algorithm>

std::optional<double> trayProgress(const QList<DownloadState>& downloads)
{
    bool running = false;
    qint64 done = 0;
    qint64 total = 0;
    for (const DownloadState& state : downloads) {
        if (!state.isDownloading() && !state.isQueued())
            continue;
        running = true;
        // A queued download makes the result non-null but adds no bytes, even when its total is
        // known.
        if (state.isDownloading() && state.totalBytes() > 0) {
            done += std::min(state.bytesDownloaded(), state.totalBytes());
            total += state.totalBytes();
        }
    }
    if (!running)
        return std::nullopt;
    return total > 0 ? double(done) / double(total) : 0.0;
}
