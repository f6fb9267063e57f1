#include "views/DownloadActions.h"

#include "download/Download.h"

DownloadActions DownloadActions::of(DownloadManager& manager)
{
    DownloadActions actions;
    actions.registeredState = [&manager](const QString& repoID) -> std::optional<DownloadState> {
        if (const Download* record = manager.download(repoID))
            return record->state;
        return std::nullopt;
    };
    actions.startDownload = [&manager](const QString& repoID, qint64 total) { manager.startDownload(repoID, total); };
    actions.pauseDownload = [&manager](const QString& repoID) { manager.pauseDownload(repoID); };
    actions.resumeDownload = [&manager](const QString& repoID) { manager.resumeDownload(repoID); };
    return actions;
}
