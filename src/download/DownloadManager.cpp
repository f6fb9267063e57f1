#include "download/DownloadManager.h"

#include "download/DownloadJournal.h"
#include "download/DownloadMessages.h"
#include "download/DownloadPlacement.h"
#include "download/DownloadRecord.h"
#include "download/FileTransfer.h"
#include "download/PartialFileCleanup.h"
#include "download/RangedTransfer.h"
#include "download/VerifiedFiles.h"

#include "catalogue/HubCacheLayout.h"
#include "hub/HubEndpoints.h"
#include "hub/HubOffline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <ctime>

namespace {

// Progress is posted at most this often: with several connections, chunks arrive by the thousand
// per second, and every post redraws the rows that show it.
constexpr qint64 progressPostIntervalMs = 100;
// A download's state file is rewritten at most this often while it runs (a pause, a quit or a split
// writes it at once): a repository of thousands of small files would otherwise write and flush it
// twice per file. A crash loses at most this much of the record, never its truth: a file it still
// names as partial but that was placed is found in the blobs folder and linked, not fetched again.
constexpr qint64 stateSaveIntervalMs = 1000;
// A file no larger than this is fetched again in about the time a write of the state file takes: its
// partial file is recorded with the next write, a larger one's at once.
constexpr qint64 smallFileBytes = 128 * 1024;

QString blobsFolder(const QString& repoID)
{
    return repoDirectory(repoID) + QStringLiteral("/blobs");
}

}   // namespace

qint64 processCpuMilliseconds()
{
    timespec spent{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent) != 0)
        return 0;
    return qint64(spent.tv_sec) * 1000 + spent.tv_nsec / 1'000'000;
}

qint64 monotonicMilliseconds()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

DownloadManager::DownloadManager(const DownloadTuning& settings, QObject* parent)
    : QObject(parent), tuning(settings), lmStudioFiles(std::make_unique<VerifiedFiles>())
{
    // Once per process: queued connections and signal spies carry the state by its metatype.
    static const int stateType = qRegisterMetaType<DownloadState>();
    Q_UNUSED(stateType)
    if (!tuning.clock)
        tuning.clock = monotonicMilliseconds;
    tuning.minimumRangeBytes = std::max<qint64>(1, tuning.minimumRangeBytes);
    tuning.splitProbeMs = std::max(0, tuning.splitProbeMs);
}

DownloadManager::~DownloadManager()
{
    for (const auto& entry : downloads) {
        Download& record = *entry.second;
        for (auto& [index, run] : record.begun) {
            if (Transfer* transfer = run.task) {
                run.resumeData = transfer->stopWithResumePoint();
                run.task = nullptr;
                delete transfer;
            }
        }
        saveState(record);
    }
}

void DownloadManager::restoreUnfinished()
{
    QSet<QString> kept;
    for (const SavedDownload& saved : loadDownloadStates()) {
        if (registered(saved.repoID))
            continue;
        // A whole repository is done when refs/main is written and every file the record lists is in its
        // commit's snapshot (refs/main alone may be another client's, written before its first file).
        QStringList listed;
        for (const DownloadFile& file : saved.files)
            listed.append(file.filename);
        const bool placed = saved.selection.files
                                ? areFilesPlaced(saved.repoID, *saved.selection.files, saved.selection.destination)
                                : isRepoDownloaded(saved.repoID) &&
                                      std::all_of(listed.cbegin(), listed.cend(), [&saved](const QString& file) {
                                          return isRegularFileOfSize(placedFilePath(saved.repoID, saved.sha, file,
                                                                                    DownloadDestination::hubCache),
                                                                     std::nullopt);
                                      });
        if (placed) {
            removeDownloadState(saved.repoID);
            continue;
        }
        auto record = std::make_unique<Download>(saved.repoID, saved.totalBytes);
        record->selection = saved.selection;
        record->sha = saved.sha;
        record->files = saved.files;
        record->paused = true;
        // The record may be up to a second behind the disk: a file linked into the snapshot since it
        // was written counts as placed, and its partial file, if any, is stale.
        QSet<int> placedSince;
        if (record->selection.destination == DownloadDestination::hubCache) {
            for (int index = 0; index < record->files.size(); ++index) {
                DownloadFile& file = record->files[index];
                if (file.blobHash)
                    continue;
                const QFileInfo link(
                    placedFilePath(saved.repoID, saved.sha, file.filename, DownloadDestination::hubCache));
                const QString blob = QFileInfo(link.symLinkTarget()).fileName();
                if (link.isSymLink() && link.isFile() && isPlainPathSegment(blob) &&
                    QFileInfo(link.symLinkTarget()).dir().dirName() == QLatin1String("blobs")) {
                    file.blobHash = blob;
                    file.transferredBytes = link.size();
                    placedSince.insert(index);
                }
            }
        }
        for (const DownloadFile& file : std::as_const(record->files)) {
            if (file.blobHash)
                record->completedFileBytes += file.transferredBytes;
        }
        for (const SavedPartial& partial : saved.partials) {
            if (placedSince.contains(partial.fileIndex))
                continue;
            ResumeData resume{fileURL(*record, partial.fileIndex),
                              partial.blob,
                              0,
                              partial.validator,
                              partial.fileSize,
                              nullptr,
                              partial.ranges};
            const QString path = stagingFolder(*record) + QLatin1Char('/') + FileTransfer::partialName(partial.blob);
            if (!partial.validator.isEmpty() && QFileInfo::exists(path)) {
                kept.insert(path);
                if (resume.ranges.isEmpty()) {
                    // What a crash left of one stream is what is on disk: continue from the file's end.
                    resume.offset = QFileInfo(path).size();
                    if (partial.fileSize && resume.offset > *partial.fileSize)
                        resume.offset = 0;
                } else {
                    // The ranges are checked against the file when they continue.
                    for (const ByteRange& range : std::as_const(resume.ranges))
                        resume.offset += range.receivedBytes();
                }
            } else {
                resume.ranges.clear();
            }
            FileRun& run = record->begun[partial.fileIndex];
            run.blob = partial.blob;
            run.bytes = resume.offset;
            run.resumeData = resume;
        }
        record->state =
            DownloadState::paused(record->progressFraction(), record->downloadedBytes(), record->totalBytes);
        const QString repoID = saved.repoID;
        const DownloadState state = record->state;
        downloads.emplace(repoID, std::move(record));
        postStateChange(repoID, state);
    }
    removeStalePartialFiles(kept);
}

QString DownloadManager::stateFolder()
{
    return downloadStateFolder();
}

void DownloadManager::pauseAll()
{
    QStringList running;
    for (const auto& entry : downloads) {
        if (!entry.second->paused && entry.second->sha)
            running.append(entry.first);
    }
    for (const QString& repoID : running)
        pauseDownload(repoID);
}

void DownloadManager::saveState(Download& record)
{
    record.saveDue = false;
    record.lastSaveMs = monotonicMilliseconds();
    if (!record.sha)
        return;
    SavedDownload saved{record.repoID, *record.sha, record.files, record.totalBytes, {}, record.selection};
    for (const auto& [index, run] : record.begun) {
        const std::optional<ResumeData> point =
            run.task ? std::optional<ResumeData>(run.task->resumePoint()) : run.resumeData;
        if (point && point->blobName && !point->validator.isEmpty())
            saved.partials.append(
                SavedPartial{index, *point->blobName, point->validator, point->fileSize, point->ranges});
    }
    saveDownloadState(saved);
}

void DownloadManager::saveSoon(Download& record)
{
    if (record.saveDue)
        return;   // the timer is armed for it already
    record.saveDue = true;
    armSaveTimer();
}

void DownloadManager::armSaveTimer()
{
    if (!saveTimer) {
        saveTimer = new QTimer(this);
        saveTimer->setSingleShot(true);
        connect(saveTimer, &QTimer::timeout, this, [this] {
            const qint64 now = monotonicMilliseconds();
            for (const auto& entry : downloads) {
                Download& record = *entry.second;
                if (record.saveDue && now - record.lastSaveMs >= stateSaveIntervalMs)
                    saveState(record);
            }
            armSaveTimer();
        });
    }
    std::optional<qint64> earliest;
    for (const auto& entry : downloads) {
        if (entry.second->saveDue) {
            const qint64 at = entry.second->lastSaveMs + stateSaveIntervalMs;
            earliest = earliest ? std::min(*earliest, at) : at;
        }
    }
    if (!earliest) {
        saveTimer->stop();
        return;
    }
    const int wait = int(std::clamp<qint64>(*earliest - monotonicMilliseconds(), 0, stateSaveIntervalMs));
    if (!saveTimer->isActive() || saveTimer->remainingTime() > wait)
        saveTimer->start(wait);
}

void DownloadManager::startDownload(const QString& repoID, qint64 knownTotalBytes, const DownloadSelection& selection)
{
    // The id becomes a folder of the cache and a URL path: one that is unsafe (a NUL would name
    // another repository's folder) fails at once and registers nothing.
    if (!isSafeRepoID(repoID)) {
        postStateChange(
            repoID, DownloadState::failed(unsafeNameMessage(QStringLiteral("repository id"), printableRepoID(repoID))));
        return;
    }
    // In LM Studio's folder a name alone says nothing of the file: only one known to be the wanted one
    // counts, else the hub's sizes (and hashes) decide.
    // A whole repository is complete only when every file the hub lists is placed: that takes the list,
    // so it is the preparation that finds out (refs/main alone says nothing; other clients write it
    // before their first file).
    const bool placed = !selection.files ? false
                        : selection.destination == DownloadDestination::lmStudio
                            ? areVerifiedInLMStudio(repoID, *selection.files)
                            : areFilesPlaced(repoID, *selection.files, selection.destination);
    if (placed) {
        postStateChange(repoID, DownloadState::completed());
        return;
    }
    if (registered(repoID))
        return;
    auto record = std::make_unique<Download>(repoID, knownTotalBytes);
    record->selection = selection;
    Download& added = *record;
    downloads.emplace(repoID, std::move(record));
    postStateChange(repoID, added.state);
    if (registered(repoID) == &added)
        prepareDownload(added);
}

QUrl DownloadManager::fileURL(const Download& record, int index)
{
    return appendingPath(appendingPathSegments(appendingPath(hubBaseURL(), record.repoID),
                                               {QStringLiteral("resolve"), record.sha.value_or(QString())}),
                         record.files.value(index).filename);
}

QString DownloadManager::stagingFolder(const Download& record) const
{
    if (record.selection.destination == DownloadDestination::lmStudio)
        return lmStudioFolder(record.repoID).value_or(QString());
    return blobsFolder(record.repoID);
}

void DownloadManager::watch(Transfer* transfer)
{
    connect(transfer, &Transfer::wroteData, this, [this, transfer](qint64 total) { handleProgress(transfer, total); });
    connect(transfer, &Transfer::redirected, this, [this, transfer] {
        const auto found = runOf(transfer);
        if (const auto* single = qobject_cast<FileTransfer*>(transfer); found && single)
            found->first->begun[found->second].preRedirectEtag = single->preRedirectEtag();
    });
    // The partial file and its validator are known now: a crash from here on loses no byte of it.
    connect(transfer, &Transfer::bodyStarted, this, [this, transfer] {
        const auto found = runOf(transfer);
        if (!found)
            return;
        if (auto* single = qobject_cast<FileTransfer*>(transfer)) {
            FileRun& run = found->first->begun[found->second];
            run.bodyStartMs = tuning.clock();
            run.bodyStartBytes = single->bytesWritten();
            run.bodyStartCpuMs = processCpuMilliseconds();
            if (tuning.splitProbeMs == 0)
                splitIntoRanges(*found->first, found->second, *single);
        }
        // A small file is fetched again sooner than its record is written: it waits for the next write.
        const std::optional<qint64> size = transfer->resumePoint().fileSize;
        if (!size || *size > smallFileBytes)
            saveState(*found->first);
        else
            saveSoon(*found->first);
    });
    // One file of a download writes a blob's partial file; a second file of the same bytes waits for
    // it to be placed and is then linked to it.
    connect(transfer, &Transfer::claimingPartial, this, [this, transfer](const QString& blob) {
        const auto found = runOf(transfer);
        if (!found)
            return;
        Download& record = *found->first;
        FileRun& run = record.begun[found->second];
        if (!record.writerOf(blob, found->second)) {
            run.blob = blob;
            return;
        }
        run.task = nullptr;
        transfer->cancel();
        transfer->deleteLater();
        run.blob.reset();
        run.resumeData.reset();
        run.bytes = 0;
        run.waitsFor = blob;
        schedule();
    });
    connect(transfer, &Transfer::connectionsReleased, this, [this] { schedule(); });
    connect(transfer, &Transfer::finished, this,
            [this, transfer](const TransferOutcome& outcome) { handleFinished(transfer, outcome); });
}

void DownloadManager::handleProgress(Transfer* transfer, qint64 totalBytesWritten)
{
    const auto found = runOf(transfer);
    if (!found)
        return;
    Download& record = *found->first;
    FileRun& run = record.begun[found->second];
    run.bytes = totalBytesWritten;
    const qint64 time = tuning.clock();
    // A stream that may gain from more connections tries a second one (see the class comment).
    if (auto* single = qobject_cast<FileTransfer*>(transfer); single && run.bodyStartMs >= 0) {
        const qint64 elapsed = time - run.bodyStartMs;
        if (elapsed >= tuning.splitProbeMs) {
            run.bodyStartMs = -1;
            const double speed =
                double(totalBytesWritten - run.bodyStartBytes) * 1000.0 / double(std::max<qint64>(1, elapsed));
            // A process busy for most of the window (receiving, writing and hashing run on two
            // threads) is what limits the stream: more connections would only contend for the processor.
            const qint64 busyMs = processCpuMilliseconds() - run.bodyStartCpuMs;
            if (speed < double(tuning.fastStreamBytesPerSecond) && busyMs * 4 < elapsed * 3) {
                run.streamBytesPerSecond = speed;
                splitIntoRanges(record, found->second, *single, true);
                return;
            }
        }
    } else if (run.trialStartMs >= 0) {
        judgeSplit(record, found->second, time);
    }
    recordSpeedSample(record.speedSamples, time, record.downloadedBytes());
    // Past the bytes it had when the network broke a file off: the network is back.
    if (record.lostSinceMs >= 0 && record.downloadedBytes() > record.lostAtBytes)
        record.lostSinceMs = -1;
    // The ranges' progress reaches the state file each second, so a crash loses little of it.
    if (qobject_cast<RangedTransfer*>(transfer))
        saveSoon(record);
    if (record.state.isDownloading() && record.lastProgressPostMs >= 0 &&
        time - record.lastProgressPostMs < progressPostIntervalMs)
        return;
    record.lastProgressPostMs = time;
    setState(record, downloadingState(record));
}

void DownloadManager::handleFinished(Transfer* transfer, const TransferOutcome& outcome)
{
    transfer->deleteLater();
    const auto found = runOf(transfer);
    if (!found) {
        if (outcome.kind == TransferOutcome::Kind::received)
            QFile::remove(outcome.partialPath);
        return;
    }
    Download& record = *found->first;
    const int index = found->second;
    FileRun& run = record.begun[index];
    run.task = nullptr;
    switch (outcome.kind) {
    case TransferOutcome::Kind::received:
    case TransferOutcome::Kind::alreadyPresent:
        completeFile(record, index, outcome);
        return;
    case TransferOutcome::Kind::rangesRefused:
        // The server sends this file only whole: fetch it again on one connection.
        run.singleStream = true;
        run.bytes = 0;
        run.resumeData.reset();
        schedule();
        return;
    case TransferOutcome::Kind::httpStatus:
        if (outcome.tokenRefused) {
            // The hub refused an expired token: the file is asked for again at once, without it.
            run.resumeData = outcome.resume;
            run.bytes = outcome.resume ? outcome.resume->offset : 0;
            if (!outcome.resume || outcome.resume->offset == 0)
                run.blob.reset();
            schedule();
            return;
        }
        if (outcome.retryable) {
            retryLater(record, index, outcome);
            return;
        }
        failDownload(record, statusMessage(record.repoID, outcome));
        return;
    case TransferOutcome::Kind::transferError:
        if (outcome.retryable) {
            retryLater(record, index, outcome);
            return;
        }
        if (outcome.keepsBytes) {
            pauseRefused(record, index, outcome);
            return;
        }
        failDownload(record, outcome.errorMessage);
        return;
    case TransferOutcome::Kind::notHttp:
        failDownload(record, badResponseMessage);
        return;
    }
}

void DownloadManager::retryLater(Download& record, int index, const TransferOutcome& outcome)
{
    FileRun& run = record.begun[index];
    run.resumeData = outcome.resume;
    run.bytes = outcome.resume ? outcome.resume->offset : 0;
    if (!outcome.resume || outcome.resume->offset == 0)
        run.blob.reset();
    const qint64 now = monotonicMilliseconds();
    if (record.lostSinceMs < 0) {
        record.lostSinceMs = now;
        record.lostAtBytes = record.downloadedBytes();
        record.retryDelayMs = tuning.retryFirstDelayMs;
    }
    if (now - record.lostSinceMs >= tuning.retryWindowMs) {
        // The network stayed away: pause with every byte kept; a click resumes.
        stopFiles(record);
        record.paused = true;
        record.lostSinceMs = -1;
        saveState(record);
        setState(record, DownloadState::paused(record.progressFraction(), record.downloadedBytes(), record.totalBytes,
                                               connectionLostMessage));
        return;
    }
    qint64 delay = record.retryDelayMs;
    if (outcome.retryAfterMs)
        delay = std::min<qint64>(*outcome.retryAfterMs, tuning.retryWindowMs);
    else
        record.retryDelayMs = std::min<qint64>(2 * record.retryDelayMs, tuning.retryDelayMaxMs);
    // The last try comes at the end of the window, not after it.
    run.retryAtMs = now + std::min(delay, std::max<qint64>(0, record.lostSinceMs + tuning.retryWindowMs - now));
    saveSoon(record);
    const QString repoID = record.repoID;
    setState(record, downloadingState(record));
    if (registered(repoID) == &record)
        armRetryTimer();
}

void DownloadManager::pauseRefused(Download& record, int index, const TransferOutcome& outcome)
{
    // Trying again by itself would meet the same certificate or proxy: pause at once with its reason,
    // every byte kept, until the user has fixed the route and resumes.
    FileRun& run = record.begun[index];
    run.resumeData = outcome.resume;
    run.bytes = outcome.resume ? outcome.resume->offset : 0;
    if (!outcome.resume || outcome.resume->offset == 0)
        run.blob.reset();
    stopFiles(record);
    record.paused = true;
    record.lostSinceMs = -1;
    saveState(record);
    setState(record, DownloadState::paused(record.progressFraction(), record.downloadedBytes(), record.totalBytes,
                                           outcome.errorMessage));
}

void DownloadManager::armRetryTimer()
{
    if (!retryTimer) {
        retryTimer = new QTimer(this);
        retryTimer->setSingleShot(true);
        connect(retryTimer, &QTimer::timeout, this, [this] {
            schedule();
            // The rows count down to the next try.
            QStringList waiting;
            for (const auto& entry : downloads) {
                if (!entry.second->paused && entry.second->nextRetryMs())
                    waiting.append(entry.first);
            }
            for (const QString& repoID : std::as_const(waiting)) {
                if (Download* record = registered(repoID))
                    setState(*record, downloadingState(*record));
            }
            armRetryTimer();
        });
    }
    std::optional<qint64> earliest;
    for (const auto& entry : downloads) {
        const std::optional<qint64> next = entry.second->paused ? std::nullopt : entry.second->nextRetryMs();
        if (next && (!earliest || *next < *earliest))
            earliest = next;
    }
    if (!earliest) {
        retryTimer->stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, *earliest - monotonicMilliseconds());
    // A whole second ahead of the try, the countdown moves on first.
    retryTimer->start(int(std::min<qint64>(wait % 1000 == 0 ? std::min<qint64>(wait, 1000) : wait % 1000, 1000)));
}

void DownloadManager::completeFile(Download& record, int index, const TransferOutcome& outcome)
{
    const QString& blobHash = outcome.blobName;
    const bool received = outcome.kind == TransferOutcome::Kind::received;
    if (!record.sha) {
        if (received)
            QFile::remove(outcome.partialPath);
        failDownload(record, missingShaMessage);
        return;
    }
    DownloadFile& file = record.files[index];
    if (record.selection.destination == DownloadDestination::lmStudio) {
        if (const FsResult<void> placed = placeInLMStudio(record.repoID, file.filename, outcome); !placed) {
            failDownload(record, placed.error());
            return;
        }
        lmStudioFiles->record(lmStudioFilePath(record.repoID, file.filename).value_or(QString()), true);
    } else if (received) {
        if (const FsResult<QString> placed = placeBlob(record.repoID, outcome.partialPath, blobHash); !placed) {
            QFile::remove(outcome.partialPath);
            failDownload(record, placed.error());
            return;
        }
    }
    if (record.selection.destination == DownloadDestination::hubCache) {
        if (const FsResult<void> linked = linkSnapshotFile(record.repoID, *record.sha, file.filename, blobHash);
            !linked) {
            failDownload(record, linked.error());
            return;
        }
    }
    record.begun.erase(index);
    record.lostSinceMs = -1;
    record.completedFileBytes += outcome.bytesReceived;
    file.transferredBytes = outcome.bytesReceived;
    file.blobHash = blobHash;
    if (record.totalBytes < record.downloadedBytes())
        record.totalBytes = record.downloadedBytes();
    // In the hub cache a placed file the record does not name yet is found by its blob after a crash;
    // in LM Studio's folder it is found only by name, and would be refused as a different file.
    if (record.selection.destination == DownloadDestination::lmStudio)
        saveState(record);
    else
        saveSoon(record);
    // A placed file always shows, whatever the pace of progress posts.
    const QString repoID = record.repoID;
    record.lastProgressPostMs = tuning.clock();
    setState(record, downloadingState(record));
    if (registered(repoID) == &record)
        schedule();
}

void DownloadManager::finishDownload(Download& record)
{
    if (!record.sha)
        return;
    if (record.selection.destination == DownloadDestination::hubCache) {
        if (const FsResult<void> written = writeMainRef(record.repoID, *record.sha); !written) {
            failDownload(record, written.error());
            return;
        }
    }
    const QString repoID = record.repoID;
    const Download* finished = &record;
    removeDownloadState(repoID);
    setState(record, DownloadState::completed());
    if (registered(repoID) == finished)
        downloads.erase(repoID);
}

void DownloadManager::stopFiles(Download& record)
{
    for (auto& [index, run] : record.begun) {
        run.retryAtMs = -1;
        Transfer* transfer = run.task;
        if (!transfer)
            continue;
        run.resumeData = transfer->stopWithResumePoint();
        transfer->deleteLater();
        run.task = nullptr;
        // A split on trial is not judged across a pause: its ranges continue on the file's share.
        run.trialStartMs = -1;
        run.connectionCap = 0;
        // Bytes that cannot be continued were dropped: the file starts again from zero.
        run.bytes = run.resumeData->offset;
    }
}

void DownloadManager::pauseDownload(const QString& repoID)
{
    Download* record = registered(repoID);
    // A download whose files wait for a connection, or for their next try after a lost connection,
    // pauses too.
    if (!record || record->paused || !record->sha)
        return;
    stopFiles(*record);
    record->lostSinceMs = -1;
    record->paused = true;
    saveState(*record);
    setState(*record, DownloadState::paused(record->progressFraction(), record->downloadedBytes(), record->totalBytes));
}

void DownloadManager::resumeDownload(const QString& repoID)
{
    Download* record = registered(repoID);
    if (!record || !record->paused)
        return;
    // With the hub switched off nothing is asked of it: the download stays paused and says why.
    if (isHubOffline()) {
        setState(*record, DownloadState::paused(record->progressFraction(), record->downloadedBytes(),
                                                record->totalBytes, hubOfflineMessage));
        return;
    }
    record->paused = false;
    record->lostSinceMs = -1;
    record->lastProgressPostMs = -1;
    setState(*record, downloadingState(*record));
    if (registered(repoID) == record)
        schedule();
}

std::optional<DownloadState> DownloadManager::state(const QString& repoID) const
{
    const auto found = downloads.find(repoID);
    if (found == downloads.end())
        return std::nullopt;
    return found->second->state;
}

QMap<QString, DownloadState> DownloadManager::states() const
{
    QMap<QString, DownloadState> all;
    for (const auto& [repoID, record] : downloads)
        all.insert(repoID, record->state);
    return all;
}

void DownloadManager::postStateChange(const QString& repoID, const DownloadState& state)
{
    Q_EMIT stateChanged(repoID, state);
}

void DownloadManager::failDownload(Download& record, const QString& message)
{
    const QString repoID = record.repoID;
    const Download* failed = &record;
    for (auto& [index, run] : record.begun) {
        if (Transfer* transfer = run.task) {
            run.task = nullptr;
            transfer->cancel();
            transfer->deleteLater();
        }
        if (run.resumeData && run.resumeData->blobName)
            QFile::remove(stagingFolder(record) + QLatin1Char('/') +
                          FileTransfer::partialName(*run.resumeData->blobName));
        run.resumeData.reset();
    }
    removeDownloadState(repoID);
    setState(record, DownloadState::failed(message));
    if (registered(repoID) == failed)
        downloads.erase(repoID);
}

void DownloadManager::setState(Download& record, const DownloadState& state)
{
    record.state = state;
    postStateChange(record.repoID, state);
}

DownloadState DownloadManager::downloadingState(const Download& record) const
{
    QString note;
    if (const std::optional<qint64> next = record.nextRetryMs()) {
        const qint64 wait = std::max<qint64>(0, *next - monotonicMilliseconds());
        note = connectionLostRetryingMessage((wait + 999) / 1000);
    }
    return DownloadState::downloading(record.progressFraction(), record.downloadedBytes(), record.totalBytes,
                                      currentBytesPerSecond(record.speedSamples, tuning.clock()), note);
}

std::optional<std::pair<Download*, int>> DownloadManager::runOf(const Transfer* transfer)
{
    for (const auto& entry : downloads) {
        for (const auto& [index, run] : entry.second->begun) {
            if (run.task && run.task == transfer)
                return std::make_pair(entry.second.get(), index);
        }
    }
    return std::nullopt;
}

Download* DownloadManager::registered(const QString& repoID)
{
    const auto found = downloads.find(repoID);
    return found == downloads.end() ? nullptr : found->second.get();
}
