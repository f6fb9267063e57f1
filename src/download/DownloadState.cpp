/*
 * Builds the three cases that carry a payload: each factory fixes the kind, then fills that case's
 * fields and leaves the others at zero or empty.
 */
#include "download/DownloadState.h"

DownloadState DownloadState::downloading(double progress, qint64 bytesDownloaded, qint64 totalBytes,
                                         double bytesPerSecond, const QString& message)
{
    DownloadState state(Kind::downloading);
    // Stored as given, neither clamped to 0…1 nor checked against the byte counts.
    state.progressValue = progress;
    state.downloadedValue = bytesDownloaded;
    state.totalValue = totalBytes;
    state.speedValue = bytesPerSecond;
    state.messageText = message;
    return state;
}

DownloadState DownloadState::paused(double progress, qint64 bytesDownloaded, qint64 totalBytes, const QString& message)
{
    DownloadState state(Kind::paused);
    state.progressValue = progress;
    state.downloadedValue = bytesDownloaded;
    state.totalValue = totalBytes;
    state.messageText = message;
    return state;
}

DownloadState DownloadState::failed(const QString& message)
{
    DownloadState state(Kind::failed);
    // Progress and byte counts read 0 from here on, however far the download got.
    state.messageText = message;
    return state;
}
