#pragma once

// The download manager's public face: the state value, the records and the manager itself.

#include "download/DownloadFile.h"
#include "download/DownloadManager.h"
#include "download/DownloadSelection.h"
#include "download/DownloadState.h"
#include "download/FileTransfer.h"
#include "download/SpeedSamples.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <optional>

// The notification posted on every change of a download's state (sender: the DownloadManager).
// Its user info holds downloadRepoIDKey → the repository id (QString) and downloadStateKey → the new
// state as QVariant::fromValue(DownloadState).
inline const QString downloadStateChangedNotification = QStringLiteral("larkspan.downloadStateChanged");
inline const QString downloadRepoIDKey = QStringLiteral("repoID");
inline const QString downloadStateKey = QStringLiteral("state");

// One repository download in progress, owned by the DownloadManager's registry. Registered while
// queued, downloading or paused; removed when it completes or fails.
struct Download {
    explicit Download(const QString& id, qint64 knownTotalBytes)
        : repoID(id), totalBytes(knownTotalBytes >= 1 ? knownTotalBytes : 0)
    {
    }

    QString repoID;   // "publisher/name"; the registry key
    DownloadSelection selection;   // the files asked for and where they go
    std::optional<QString> sha;   // the commit whose files are downloaded; set when the detail arrives
    QList<DownloadFile> files;   // the files to transfer, in the hub's order: every file, or the selection's
                                 // files that are not placed yet
    int currentIndex = 0;   // the file being transferred; files.size() when all are done
    qint64 completedFileBytes = 0;   // bytes of the files already placed
    qint64 currentFileBytes = 0;   // bytes of the current file so far
    qint64 totalBytes = 0;   // expected size of the repository, 0 when unknown; raised when exceeded
    QPointer<FileTransfer> task;   // the current file's transfer; none while preparing, paused or between files
    std::optional<ResumeData> resumeData;   // while paused: where the current file stands, and what continuing it needs
    std::optional<QString> preRedirectEtag;   // the blob name captured from the current file's redirects
    QList<SpeedSample> speedSamples;
    DownloadState state = DownloadState::queued();   // the last state posted for this download

    qint64 downloadedBytes() const { return completedFileBytes + currentFileBytes; }
    // downloadedBytes ÷ totalBytes, at most 1; 0 while the total is unknown.
    double progressFraction() const
    {
        if (totalBytes <= 0)
            return 0;
        return std::min(1.0, double(downloadedBytes()) / double(totalBytes));
    }
};
