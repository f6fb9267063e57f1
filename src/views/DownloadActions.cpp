/*
 * Fills a set of callbacks that forward a row's requests to one download manager, and its question
 * about a repository's files to the hub. The manager is captured by reference, so copies of the
 * result all act on that same manager.
 */
#include "views/DownloadActions.h"

#include "download/Download.h"
#include "hub/HuggingFaceAPI.h"

DownloadActions DownloadActions::of(DownloadManager& manager)
{
    DownloadActions actions;
    actions.registeredState = [&manager](const QString& repoID) -> std::optional<DownloadState> {
        if (const Download* record = manager.download(repoID))
            return record->state;
        // No value means the manager has no record of the repository, which differs from any state
        // a record can have.
        return std::nullopt;
    };
    actions.startDownload = [&manager](const QString& repoID, qint64 total) { manager.startDownload(repoID, total); };
    actions.pauseDownload = [&manager](const QString& repoID) { manager.pauseDownload(repoID); };
    actions.resumeDownload = [&manager](const QString& repoID) { manager.resumeDownload(repoID); };
    actions.fetchChoices = [](const QString& repoID, QObject* context, const ChoicesFound& found) {
        RepoFilesCall* call = HuggingFaceAPI::fetchRepoFiles(repoID);
        // With context as the receiver, Qt drops the connection once context is destroyed. The
        // lambda holds its own copy of found, since the parameter is only a reference and the
        // answer can come after this function has returned.
        QObject::connect(call, &RepoFilesCall::finished, context, [found](const RepoFilesOutcome& outcome) {
            if (outcome)
                found(DownloadChoices(outcome.value().siblings));
            else
                found(std::nullopt);
        });
    };
    actions.startSelection = [&manager](const QString& repoID, qint64 total, const DownloadSelection& selection) {
        manager.startDownload(repoID, total, selection);
    };
    return actions;
}
