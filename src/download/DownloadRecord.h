#pragma once

// Internal to the download library: the manager's record of a running download. Code outside the
// library sees a download through DownloadManager's states and its stateChanged signal.

#include "download/DownloadFile.h"
#include "download/DownloadSelection.h"
#include "download/DownloadState.h"
#include "download/SpeedSamples.h"
#include "download/Transfer.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <map>
#include <optional>

// The process's monotonic clock in milliseconds: what the waits before another try are measured by.
qint64 monotonicMilliseconds();
// The processor time this process has used, all its threads together, in milliseconds.
qint64 processCpuMilliseconds();

// A file of a download that has begun and is not placed yet: running, or stopped with what continuing
// it needs.
struct FileRun {
    QPointer<Transfer> task;   // the file's transfer while it runs
    std::optional<ResumeData> resumeData;   // while stopped: where the file stands (none: it starts over)
    std::optional<QString> preRedirectEtag;   // the blob name captured from the file's redirects
    std::optional<QString> blob;   // the blob whose partial file this file writes, once claimed
    std::optional<QString> waitsFor;   // another file of the download writes this blob: wait, then link it
    qint64 bytes = 0;   // bytes of the file in its partial file
    bool singleStream = false;   // the server would not send ranges of it: one stream from now on
    qint64 bodyStartMs = -1;   // when the body of its one stream began, while splitting it is undecided
    qint64 bodyStartBytes = 0;   // the bytes in its partial file then
    qint64 bodyStartCpuMs = 0;   // the process's processor time then
    // While a split file tries a second connection: when the trial began, the file's bytes then and
    // the one stream's speed it must beat.
    qint64 trialStartMs = -1;
    qint64 trialStartBytes = 0;
    double streamBytesPerSecond = 0;
    int connectionCap = 0;   // the most connections its ranges may hold (0: its share)
    qint64 retryAtMs = -1;   // the network broke it off: when it is tried again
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
    qint64 lastSaveMs = -1;   // when the state file was last written (monotonicMilliseconds)
    bool saveDue = false;   // the state file is behind the record: it is written within a second
    DownloadState state = DownloadState::queued();   // the last state posted for this download
    // Since the network broke a file off and the download has not got past the bytes it had then:
    // when that began, those bytes, and the wait before the next try.
    qint64 lostSinceMs = -1;
    qint64 lostAtBytes = 0;
    qint64 retryDelayMs = 0;
    mutable int waitingFrom = 0;   // every file before it is begun or placed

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
    // The index of the first file neither placed nor begun, or none. A file once begun stays begun
    // until it is placed, so the search goes on from where it last ended: a repository of thousands
    // of files is not walked again for every file.
    std::optional<int> firstWaitingFile() const
    {
        for (; waitingFrom < files.size(); ++waitingFrom) {
            if (!files[waitingFrom].blobHash && !begun.count(waitingFrom))
                return waitingFrom;
        }
        return std::nullopt;
    }
    // The index of the begun file other than index that holds blob's partial file, or none.
    std::optional<int> writerOf(const QString& blob, int index) const
    {
        for (const auto& [other, run] : begun) {
            if (other != index && run.blob == blob)
                return other;
        }
        return std::nullopt;
    }
    // Whether begun file index may start at time now: not waiting for another file's blob, nor for
    // its next try.
    bool mayStart(int index, qint64 now) const
    {
        const auto found = begun.find(index);
        if (found == begun.end())
            return true;
        const FileRun& run = found->second;
        return (!run.waitsFor || !writerOf(*run.waitsFor, index)) && run.retryAtMs <= now;
    }
    // The earliest next try of a file the network broke off, or none.
    std::optional<qint64> nextRetryMs() const
    {
        std::optional<qint64> earliest;
        for (const auto& entry : begun) {
            const qint64 at = entry.second.retryAtMs;
            if (at >= 0 && !entry.second.task && (!earliest || at < *earliest))
                earliest = at;
        }
        return earliest;
    }
    int runningFileCount() const
    {
        return int(
            std::count_if(begun.cbegin(), begun.cend(), [](const auto& entry) { return !entry.second.task.isNull(); }));
    }
};
