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
#include <map>
#include <optional>

// The notification posted on every change of a download's state (sender: the DownloadManager).
// Its user info holds downloadRepoIDKey → the repository id (QString) and downloadStateKey → the new
// state as QVariant::fromValue(DownloadState).
inline const QString downloadStateChangedNotification = QStringLiteral("larkspan.downloadStateChanged");
inline const QString downloadRepoIDKey = QStringLiteral("repoID");
inline const QString downloadStateKey = QStringLiteral("state");

// A file of a download that has begun and is not placed yet: running, or stopped with what continuing
// it needs.
struct FileRun {
    QPointer<Transfer> task;   // the file's transfer while it runs
    std::optional<ResumeData> resumeData;   // while stopped: where the file stands (none: it starts over)
    std::optional<QString> preRedirectEtag;   // the blob name captured from the file's redirects
    qint64 bytes = 0;   // bytes of the file in its partial file
    bool singleStream = false;   // the server would not send ranges of it: one stream from now on
    qint64 bodyStartMs = -1;   // when the body of its one stream began, while splitting it is undecided
    qint64 bodyStartBytes = 0;   // the bytes in its partial file then
};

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
                                 // files that are not placed yet; a placed one carries its blob
    std::map<int, FileRun> begun;   // by index into files: the files begun and not placed
    bool paused = false;   // no file runs until the download is resumed
    qint64 completedFileBytes = 0;   // bytes of the files already placed
    qint64 totalBytes = 0;   // expected size of the repository, 0 when unknown; raised when exceeded
    QList<SpeedSample> speedSamples;
    qint64 lastProgressPostMs = -1;   // when progress was last posted
    qint64 lastSaveMs = -1;   // when the state file was last written while ranges ran
    DownloadState state = DownloadState::queued();   // the last state posted for this download

    qint64 downloadedBytes() const
    {
        qint64 bytes = completedFileBytes;
        for (const auto& entry : begun)
            bytes += entry.second.bytes;
        return bytes;
    }
    // downloadedBytes ÷ totalBytes, at most 1; 0 while the total is unknown.
    double progressFraction() const
    {
        if (totalBytes <= 0)
            return 0;
        return std::min(1.0, double(downloadedBytes()) / double(totalBytes));
    }
    // The index of the first file neither placed nor begun, or none.
    std::optional<int> firstWaitingFile() const
    {
        for (int index = 0; index < files.size(); ++index) {
            if (!files[index].blobHash && !begun.count(index))
                return index;
        }
        return std::nullopt;
    }
    int runningFileCount() const
    {
        return int(
            std::count_if(begun.cbegin(), begun.cend(), [](const auto& entry) { return !entry.second.task.isNull(); }));
    }
};
