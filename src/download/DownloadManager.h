#pragma once

#include "download/DownloadSelection.h"
#include "download/DownloadState.h"
#include "download/DownloadTuning.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <utility>

class FileTransfer;
class HttpConnectionPool;
class QTimer;
class QUrl;
class Transfer;
class VerifiedFiles;
struct Download;
struct HFRepoFiles;
struct TransferOutcome;

// Downloads hub repositories, whole or a selection of their files, into the hub cache or (GGUF files)
// LM Studio's model folder, and reports every change of a download's state through stateChanged.
// Everything runs on the main thread; the signal is emitted synchronously, so a handler sees the
// manager already in the new state, and may call back into it.
//
// Files stream into partial files beside their final place, renamed into place only when whole and,
// for a SHA-256 or git blob id name, checked. Up to maxFilesAtOnce files of a download run at once,
// begun in the order of the file list. A file whose server offers ranges of it (a strong entity tag,
// a known length, at least two ranges of the tuning's minimumRangeBytes left) is watched over its
// first splitProbeMs: unless the process was busy for most of that time (more connections would
// only contend for the processor), it is split into ranges fetched on connections of their own, at
// first two. When those two bring clearly more than the one stream did (judged after half a
// splitProbeMs at the earliest, two at the latest), the file takes as many connections as its share allows; otherwise
// its ranges go on one at a time, since its speed is not limited per connection. Downloads together never hold more
// than maxConnections. Progress and speed count the bytes of every file.
//
// Each unfinished download keeps a state file naming every begun file's partial file and ranges,
// rewritten at most once a second while it runs and at once when it pauses, quits or splits a file
// (what it says is always true of the disk, at most a second behind), so a download outlives the app: its owner pauses
// every download when the application quits (pauseAll), and the next start offers it paused (restoreUnfinished) and
// continues each file, and each range, where its bytes end.
//
// A selection (DownloadSelection.h) fetches only its files. In the hub cache they join the snapshot of
// the hub's current commit, files already linked there are not fetched again, and refs/main is written
// once they are all placed: a later selection of the same repository adds to the same snapshot. In
// LM Studio's folder each file is streamed into a partial file beside it and renamed to its base name
// when whole and checked; no blobs, snapshot or refs there. Before the first byte, the bytes still to
// transfer are held against the destination's free space; a shortage fails the download at once with
// its message.
//
// A file the network breaks off (refused, reset or cut connections, a stall, 408, 429, 5xx) keeps its
// bytes and is tried again after 1 s, 2 s, 4 s … (at most 60 s; a Retry-After is honoured), the row
// saying "Connection lost — retrying in N s". A download that makes no progress for 10 minutes of
// that is paused with "Connection lost.", its bytes kept for a resume. Refusals, missing files,
// corruption, a full disk and unsafe names stay final and remove the partial files.
class DownloadManager : public QObject {
    Q_OBJECT
public:
    static constexpr int maxFilesAtOnce = 8;
    static constexpr int maxConnections = 8;

    explicit DownloadManager(const DownloadTuning& tuning = {}, QObject* parent = nullptr);
    // Saves every running download as paused, keeping its partial files, without a signal.
    ~DownloadManager() override;

    // Registers the unfinished downloads that state files record, each paused (emitting paused), and
    // removes partial files in the hub cache that none of them names, and temporary files of older
    // versions. Call once, before any download starts.
    void restoreUnfinished();
    // Pauses every running download; connect the application's aboutToQuit here.
    void pauseAll();
    // The folder of the state files. One process at a time may restore and write them: the
    // application holds it (SingleInstance's guarded folder) for as long as it runs.
    static QString stateFolder();

    // Begins downloading repoID (emitting queued) unless a subset that selection asks for is already
    // placed (emits completed, registers nothing: each of its files is in the snapshot refs/main names,
    // or in LM Studio's folder) or repoID is already registered (does nothing). A whole repository is
    // always listed first: the files of the list already in the snapshot of the hub's commit (by name
    // and size) are kept and the others fetched, and it completes once every one is there. knownTotalBytes < 1 means
    // unknown. An unsafe id (isSafeRepoID) emits failed at once and registers nothing.
    void startDownload(const QString& repoID, qint64 knownTotalBytes, const DownloadSelection& selection = {});
    // Suspends every running file of the download, and holds its waiting ones, and emits paused.
    // Nothing without a registered download that has its file list, or for one paused already.
    void pauseDownload(const QString& repoID);
    // Continues a paused download: each begun file where it stopped, then the files not begun. Nothing
    // without a paused registered download.
    void resumeDownload(const QString& repoID);
    // The registered download's last state; none when not registered (never started, completed,
    // failed).
    std::optional<DownloadState> state(const QString& repoID) const;
    // Every registered download's last state, by repository id.
    QMap<QString, DownloadState> states() const;
    // The connections the running transfers of every download hold.
    int connectionsInUse() const;

Q_SIGNALS:
    // Every change of a download's state, registered or not (a start that completes or fails at
    // once), in order. Emitted synchronously on the main thread.
    void stateChanged(const QString& repoID, const DownloadState& state);

private:
    // Emits stateChanged for repoID; the only place that emits it.
    void postStateChange(const QString& repoID, const DownloadState& state);
    // Ends the record: stops its files, removes their partial files, emits failed with message and
    // removes it from the registry.
    void failDownload(Download& record, const QString& message);

    // Preparation (DownloadPreparation.cpp): the file list, its checks, the free space.
    void prepareDownload(Download& record);
    void beginTransfers(Download& record, const HFRepoFiles& listing);
    // Whether every file of a selection for LM Studio is there and known to be the wanted one.
    bool areVerifiedInLMStudio(const QString& repoID, const QStringList& files) const;
    // Hashes the file at path (of an LFS file named sha256) off the main thread, records the verdict
    // and begins the transfers of record again.
    void verifyThenBegin(Download& record, const HFRepoFiles& listing, const QString& path, const QString& sha256);

    // Where file index of record is fetched from: the hub's resolve address at the download's sha.
    static QUrl fileURL(const Download& record, int index);
    QString stagingFolder(const Download& record) const;
    // Scheduling (DownloadScheduling.cpp).
    // Starts what may run now, in every download: stopped files first, then the files not begun, while
    // a download runs fewer than maxFilesAtOnce files and a connection is free. Finishes downloads
    // with nothing left.
    void schedule();
    void scheduleDownload(const QString& repoID);
    // The connections a download may hold: maxConnections shared evenly between the downloads that
    // have something to transfer; the ranges of its split files are held to it as their pieces end.
    int shareOf(const Download& record) const;
    void rebalance();
    void startFile(Download& record, int index);
    // trial: the ranges begin on two connections, widened only when the two prove faster than the
    // one stream was (judgeSplit).
    void splitIntoRanges(Download& record, int index, FileTransfer& transfer, bool trial = false);
    void judgeSplit(Download& record, int index, qint64 now);
    void watch(Transfer* transfer);
    void handleProgress(Transfer* transfer, qint64 totalBytesWritten);
    void handleFinished(Transfer* transfer, const TransferOutcome& outcome);
    void completeFile(Download& record, int index, const TransferOutcome& outcome);
    // The network broke file index off: keep its bytes and try it again after a wait that doubles with
    // each loss without progress; after the tuning's retryWindowMs without progress, pause the download.
    void retryLater(Download& record, int index, const TransferOutcome& outcome);
    // The route refused file index (an untrusted certificate, a proxy): pause the download with the
    // reason, its bytes kept, for the user to resume.
    void pauseRefused(Download& record, int index, const TransferOutcome& outcome);
    // Wakes the scheduler at the next try, and refreshes the countdown the rows show each second.
    void armRetryTimer();
    void stopFiles(Download& record);
    // Writes the record's state file now.
    void saveState(Download& record);
    // Writes the record's state file once a second has passed since its last write.
    void saveSoon(Download& record);
    void armSaveTimer();
    void finishDownload(Download& record);
    // The download and file a transfer belongs to, or nothing.
    std::optional<std::pair<Download*, int>> runOf(const Transfer* transfer);
    Download* registered(const QString& repoID);
    void setState(Download& record, const DownloadState& state);
    DownloadState downloadingState(const Download& record) const;

    DownloadTuning tuning;
    HttpConnectionPool* connections = nullptr;   // the connections the file transfers keep open
    QTimer* retryTimer = nullptr;
    QTimer* saveTimer = nullptr;   // writes the state files saveSoon asked for
    std::unique_ptr<VerifiedFiles> lmStudioFiles;   // what is known of the files in LM Studio's folder
    std::map<QString, std::unique_ptr<Download>> downloads;
    bool scheduling = false;
    bool scheduleAgain = false;   // schedule() was asked for while it ran
};
