#include "download/DownloadState.h"

DownloadState DownloadState::downloading(double progress, qint64 bytesDownloaded, qint64 totalBytes,
                                         double bytesPerSecond)
{
    DownloadState state(Kind::downloading);
    state.progressValue = progress;
    state.downloadedValue = bytesDownloaded;
    state.totalValue = totalBytes;
    state.speedValue = bytesPerSecond;
    return state;
}

DownloadState DownloadState::paused(double progress, qint64 bytesDownloaded, qint64 totalBytes)
{
    DownloadState state(Kind::paused);
    state.progressValue = progress;
    state.downloadedValue = bytesDownloaded;
    state.totalValue = totalBytes;
    return state;
}

DownloadState DownloadState::failed(const QString& message)
{
    DownloadState state(Kind::failed);
    state.messageText = message;
    return state;
}
