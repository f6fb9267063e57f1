#include "download/DownloadManager.h"

// Which files run when, on how many connections: up to maxFilesAtOnce files of a download in the
// order of its list, and a slow stream of a large file split into ranges, within maxConnections in all.

#include "download/DownloadRecord.h"
#include "download/FileTransfer.h"
#include "download/RangedTransfer.h"
#include "http/HttpConnectionPool.h"

#include <algorithm>

namespace {

// The most connections one file is fetched on.
constexpr int maxConnectionsPerFile = 8;
// A split on trial: the connections it begins with, and how much faster than the one stream they
// must be for the file to take its whole share.
constexpr int trialConnections = 2;
constexpr double trialGain = 1.3;

Transfer::Timeouts timeoutsOf(const DownloadTuning& tuning)
{
    return Transfer::Timeouts{tuning.idleTimeoutMs, tuning.wholeTimeoutMs};
}

}   // namespace

namespace {

int connectionsOf(const Download& record)
{
    int connections = 0;
    for (const auto& [index, run] : record.begun) {
        if (run.task)
            connections += run.task->connectionCount();
    }
    return connections;
}

// Whether the download transfers now or has files it could start.
bool wantsConnections(const Download& record)
{
    if (record.paused || !record.sha)
        return false;
    if (record.runningFileCount() > 0 || record.firstWaitingFile())
        return true;
    return std::any_of(record.begun.cbegin(), record.begun.cend(),
                       [](const auto& entry) { return !entry.second.task && entry.second.retryAtMs < 0; });
}

}   // namespace

int DownloadManager::shareOf(const Download& record) const
{
    int wanting = 0;
    for (const auto& entry : downloads)
        wanting += wantsConnections(*entry.second) ? 1 : 0;
    if (!wantsConnections(record))
        ++wanting;
    return std::max(1, maxConnections / std::max(1, wanting));
}

void DownloadManager::rebalance()
{
    for (const auto& entry : downloads) {
        Download& record = *entry.second;
        // Each split file with the most connections it may hold (0: its share).
        QList<std::pair<RangedTransfer*, int>> split;
        int streams = 0;
        for (const auto& [index, run] : record.begun) {
            if (auto* ranged = qobject_cast<RangedTransfer*>(run.task.data()))
                split.append({ranged, run.connectionCap});
            else if (run.task)
                ++streams;
        }
        if (split.isEmpty())
            continue;
        const int each = std::max(1, (shareOf(record) - streams) / int(split.size()));
        for (const auto& [ranged, cap] : std::as_const(split))
            ranged->setConnectionLimit(cap > 0 ? std::min(each, cap) : each);
    }
}

int DownloadManager::connectionsInUse() const
{
    int inUse = 0;
    for (const auto& entry : downloads) {
        for (const auto& [index, run] : entry.second->begun) {
            if (run.task)
                inUse += run.task->connectionCount();
        }
    }
    return inUse;
}

void DownloadManager::schedule()
{
    // A finished download posts, and its observers may start, pause or resume downloads: such calls
    // come back here and are served by one more pass.
    if (scheduling) {
        scheduleAgain = true;
        return;
    }
    scheduling = true;
    do {
        scheduleAgain = false;
        rebalance();
        QStringList repoIDs;
        for (const auto& entry : downloads)
            repoIDs.append(entry.first);
        for (const QString& repoID : std::as_const(repoIDs))
            scheduleDownload(repoID);
    } while (scheduleAgain);
    scheduling = false;
}

void DownloadManager::scheduleDownload(const QString& repoID)
{
    Download* record = registered(repoID);
    if (!record || !record->sha)
        return;   // gone, or preparing
    if (record->begun.empty() && !record->firstWaitingFile()) {
        finishDownload(*record);
        return;
    }
    const qint64 now = monotonicMilliseconds();
    // A download with no file running may always start one: that is how a new download gets its
    // first connection while another holds its share.
    while (record && !record->paused && record->runningFileCount() < maxFilesAtOnce &&
           connectionsInUse() < maxConnections &&
           (record->runningFileCount() == 0 || connectionsOf(*record) < shareOf(*record))) {
        std::optional<int> next;
        for (const auto& [index, run] : record->begun) {
            if (!run.task && record->mayStart(index, now)) {
                next = index;
                break;
            }
        }
        // While the network is away, only the tries go out: new files would fail the same way.
        if (!next && record->lostSinceMs < 0)
            next = record->firstWaitingFile();
        if (!next)
            return;
        startFile(*record, *next);
        record = registered(repoID);
    }
}

// Starts file index of record: a stopped file where its resume data says, in ranges when it was split,
// else the file from its start.
void DownloadManager::startFile(Download& record, int index)
{
    FileRun& run = record.begun[index];
    std::optional<ResumeData> resume = std::move(run.resumeData);
    run.resumeData.reset();
    run.waitsFor.reset();
    // A partial file is written by one file of the download only: another file's blob starts over
    // (a state file that names one blob twice).
    if (resume && resume->blobName && record.writerOf(*resume->blobName, index))
        resume.reset();
    run.blob = resume ? resume->blobName : std::nullopt;
    if (!connections)
        connections = new HttpConnectionPool(this);
    Transfer* transfer = nullptr;
    if (resume && !resume->ranges.isEmpty()) {
        const int free =
            std::max(1, std::min(maxConnections - connectionsInUse(), shareOf(record) - connectionsOf(record)));
        transfer = new RangedTransfer(*connections, std::move(*resume), QUrl(), stagingFolder(record), free,
                                      timeoutsOf(tuning), this);
    } else {
        if (!resume)
            run.bytes = 0;
        const FileTransfer::Listing listing{record.files[index].listedSize, tuning.singleAnswerLimit};
        transfer = new FileTransfer(*connections, fileURL(record, index), run.preRedirectEtag, std::move(resume),
                                    stagingFolder(record), timeoutsOf(tuning), listing, this);
    }
    run.task = transfer;
    watch(transfer);
    transfer->start();
}

// A file whose answer offers ranges continues on as many connections as its share allows: the
// connections spread evenly over the files a download runs at once, never more than are free, and
// no more than pieces of at least the tuning's minimumRangeBytes are left. The stream's connection is dropped; the
// bytes it brought stay as the first range, and every piece asks for its bytes on a connection of
// its own.
void DownloadManager::splitIntoRanges(Download& record, int index, FileTransfer& transfer, bool trial)
{
    FileRun& run = record.begun[index];
    run.bodyStartMs = -1;
    const std::optional<FileTransfer::RangeOffer> offer = transfer.rangeOffer();
    if (run.singleStream || !offer)
        return;
    const qint64 kept = transfer.bytesWritten();
    qsizetype filesLeft = 0;
    for (const DownloadFile& file : std::as_const(record.files))
        filesLeft += file.blobHash ? 0 : 1;
    const qint64 share = shareOf(record) / std::clamp<qsizetype>(filesLeft, 1, maxFilesAtOnce);
    const qint64 free = std::min(maxConnections - connectionsInUse(), shareOf(record) - connectionsOf(record)) +
                        transfer.connectionCount();
    const int count = int(
        std::min({share, free, (offer->fileSize - kept) / tuning.minimumRangeBytes, qint64(maxConnectionsPerFile)}));
    if (count < 2)
        return;
    // The bytes the stream brought stay, with their digest, as the first range.
    ResumeData resume{fileURL(record, index),
                      offer->blobName,
                      kept,
                      offer->validator,
                      offer->fileSize,
                      nullptr,
                      piecesOfFile(offer->fileSize, tuning.minimumRangeBytes, count, kept)};
    if (kept > 0) {
        const ResumeData stopped = transfer.stopWithResumePoint();
        resume.digest = stopped.digest;
        if (stopped.offset != kept) {
            resume.offset = 0;
            resume.ranges = piecesOfFile(offer->fileSize, tuning.minimumRangeBytes, count);
        }
    } else {
        transfer.cancel();
    }
    transfer.deleteLater();
    // On trial, the second connection must show its worth before the others open.
    run.connectionCap = trial ? trialConnections : 0;
    auto* ranged = new RangedTransfer(*connections, std::move(resume), offer->url, stagingFolder(record),
                                      trial ? trialConnections : count, timeoutsOf(tuning), this);
    run.task = ranged;
    watch(ranged);
    ranged->start();
    run.bytes = ranged->bytesWritten();
    if (trial) {
        run.trialStartMs = tuning.clock();
        run.trialStartBytes = run.bytes;
    }
    saveState(record);
}

// Two connections that bring clearly more than the one stream did open the file's whole share, as
// soon as they have shown it for half a probe; otherwise, at the end of the trial, the file goes on one
// connection at a time (its ranges in order), as the stream did: its speed is limited elsewhere than
// per connection. Nothing changes while the trial goes on.
void DownloadManager::judgeSplit(Download& record, int index, qint64 now)
{
    FileRun& run = record.begun[index];
    const qint64 elapsed = now - run.trialStartMs;
    if (elapsed < std::max(1, tuning.splitProbeMs / 2))
        return;
    const double speed = double(run.bytes - run.trialStartBytes) * 1000.0 / double(elapsed);
    const bool gains = speed >= trialGain * run.streamBytesPerSecond;
    if (!gains && elapsed < 2 * tuning.splitProbeMs)
        return;
    run.trialStartMs = -1;
    run.connectionCap = gains ? 0 : 1;
    rebalance();
}
