#pragma once

#include "download/DownloadSelection.h"
#include "download/DownloadState.h"
#include "download/Transfer.h"
#include "hub/HFRepoFiles.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class FileTransfer;
class NetworkLanes;
struct Download;
struct FileRun;

// Downloads hub repositories, whole or a selection of their files, into the hub cache or (GGUF files)
// LM Studio's model folder, and reports every change of state through the
// "larkspan.downloadStateChanged" notification (see Download.h). Everything runs on the main thread;
// the notification is posted synchronously.
//
// Files stream into partial files beside their final place, renamed into place only when whole and,
// for a SHA-256 or git blob id name, checked. Up to maxFilesAtOnce files of a download run at once,
// begun in the order of the file list. A file whose server offers ranges of it (a strong entity tag,
// a known length, at least two ranges of minimumRangeBytes left) and whose one stream moves less than
// fastStreamBytesPerSecond over its first splitProbeMs is split into ranges fetched on connections of
// their own, as many as its share of the connections allows. A faster stream is left alone: it is
// not limited per connection, and more connections would only contend for the processor. Downloads
// together never hold more than maxConnections. Progress and speed count the bytes of every file.
//
// Each unfinished download keeps a state file (DownloadJournal.h) naming every begun file's partial
// file and ranges, so a download outlives the app: quitting pauses it, and the next start offers it
// paused and continues each file, and each range, where its bytes end.
//
// A selection (DownloadSelection.h) fetches only its files. In the hub cache they join the snapshot of
// the hub's current commit, files already linked there are not fetched again, and refs/main is written
// once they are all placed: a later selection of the same repository adds to the same snapshot. In
// LM Studio's folder each file is streamed into a partial file beside it and renamed to its base name
// when whole and checked; no blobs, snapshot or refs there. Before the first byte, the bytes still to
// transfer are held against the destination's free space (FreeSpaceCheck.h); a shortage fails the
// download at once with its message.
class DownloadManager : public QObject {
    Q_OBJECT
public:
    static constexpr int maxFilesAtOnce = 4;
    static constexpr int maxConnections = 8;
    static constexpr qint64 minimumRangeBytes = 32 * 1024 * 1024;
    static constexpr int splitProbeMs = 200;
    static constexpr qint64 fastStreamBytesPerSecond = 100 * 1024 * 1024;

    // The one manager of the application, created on first use with the unfinished downloads of
    // earlier runs restored; it pauses every download when the application quits.
    static DownloadManager& shared();

    explicit DownloadManager(QObject* parent = nullptr);
    // Saves every running download as paused, keeping its partial files, without posting.
    ~DownloadManager() override;

    // Registers the unfinished downloads that state files record, each paused (posting paused), and
    // removes partial files in the hub cache that none of them names, and temporary files of older
    // versions. Call once, before any download starts.
    void restoreUnfinished();
    // Pauses every running download (quitting pauses).
    void pauseAll();

    // Begins downloading repoID (posting queued) unless what selection asks for is already placed (posts
    // completed, registers nothing: for every file, refs/main exists; for a subset, each of its files is
    // in the snapshot refs/main names, or in LM Studio's folder) or repoID is already registered (does
    // nothing). knownTotalBytes < 1 means unknown. An unsafe id (isSafeRepoID) posts failed at once and
    // registers nothing.
    void startDownload(const QString& repoID, qint64 knownTotalBytes, const DownloadSelection& selection = {});
    // Suspends every running file of the download and posts paused. Nothing without a record or a
    // running file.
    void pauseDownload(const QString& repoID);
    // Continues a paused download: each begun file where it stopped, then the files not begun. Nothing
    // without a paused record.
    void resumeDownload(const QString& repoID);
    // The registered download of repoID, or null. Valid until the next call into the manager.
    const Download* download(const QString& repoID) const;
    // The last posted state of every registered download.
    QList<DownloadState> registeredStates() const;
    // The connections the running transfers of every download hold.
    int connectionsInUse() const;

    // Posts the download-state notification for repoID; the only place that posts it.
    void postStateChange(const QString& repoID, const DownloadState& state);
    // Ends the record: stops its files, removes their partial files, posts failed with message and
    // removes it from the registry.
    void failDownload(Download& record, const QString& message);

    // For tests: the monotonic clock (milliseconds) of the speed samples, the transfer timeouts, the
    // shortest range a file is split into (minimumRangeBytes), and how a stream is judged for a split
    // (probeMs 0: split as soon as the body begins).
    void setClock(std::function<qint64()> clock);
    void setTimeouts(Transfer::Timeouts timeouts);
    void setMinimumRangeBytes(qint64 bytes);
    void setSplitProbe(int probeMs, qint64 fastBytesPerSecond);

private:
    // Preparation (DownloadPreparation.cpp): the file list, its checks, the free space.
    void prepareDownload(Download& record);
    void prepareSelection(Download& record);
    void beginTransfers(Download& record, const std::optional<QString>& sha, const QList<HFRepoFiles::File>& siblings);

    // Where file index of record is fetched from: the hub's resolve address at the download's sha.
    static QUrl fileURL(const Download& record, int index);
    QString stagingFolder(const Download& record) const;
    // Scheduling (DownloadScheduling.cpp).
    // Starts what may run now, in every download: stopped files first, then the files not begun, while
    // a download runs fewer than maxFilesAtOnce files and a connection is free. Finishes downloads
    // with nothing left.
    void schedule();
    void scheduleDownload(const QString& repoID);
    void startFile(Download& record, int index);
    void splitIntoRanges(Download& record, int index, FileTransfer& transfer);
    void watch(Transfer* transfer);
    void handleProgress(Transfer* transfer, qint64 totalBytesWritten);
    void handleFinished(Transfer* transfer, const TransferOutcome& outcome);
    void completeFile(Download& record, int index, const TransferOutcome& outcome);
    void saveState(const Download& record);
    void finishDownload(Download& record);
    // The download and file a transfer belongs to, or nothing.
    std::optional<std::pair<Download*, int>> runOf(const Transfer* transfer);
    Download* registered(const QString& repoID);
    void setState(Download& record, const DownloadState& state);
    DownloadState downloadingState(const Download& record) const;

    NetworkLanes* lanes = nullptr;
    std::map<QString, std::unique_ptr<Download>> downloads;
    std::function<qint64()> now;
    Transfer::Timeouts timeouts;
    qint64 shortestRange = minimumRangeBytes;
    int probeMs = splitProbeMs;
    qint64 fastStream = fastStreamBytesPerSecond;
    bool scheduling = false;
    bool scheduleAgain = false;   // schedule() was asked for while it ran
};
