#pragma once

#include "download/DownloadSelection.h"
#include "download/DownloadState.h"
#include "download/FileTransfer.h"
#include "hub/HFRepoFiles.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QNetworkAccessManager;
struct Download;
struct TransferOutcome;

// Downloads hub repositories, whole or a selection of their files, into the hub cache or (GGUF files)
// LM Studio's model folder, one file after another, and reports every
// change of state through the "larkspan.downloadStateChanged" notification (see Download.h).
// Everything runs on the main thread; the notification is posted synchronously.
//
// Files stream into partial files in the repository's own blobs folder, renamed into place only when
// whole and, for a SHA-256 or git blob id name, checked. Each unfinished download keeps a state file
// (DownloadJournal.h), so a download outlives the app: quitting pauses it, and the next start offers
// it paused and continues its current file where the partial file ends.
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
    // The one manager of the application, created on first use with the unfinished downloads of
    // earlier runs restored; it pauses every download when the application quits.
    static DownloadManager& shared();

    explicit DownloadManager(QObject* parent = nullptr);
    // Saves every running download as paused, keeping its partial file, without posting.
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
    // Suspends the running transfer and posts paused. Nothing without a record or a running transfer.
    void pauseDownload(const QString& repoID);
    // Continues a paused transfer where it stopped. Nothing without a record or resume data.
    void resumeDownload(const QString& repoID);
    // The registered download of repoID, or null. Valid until the next call into the manager.
    const Download* download(const QString& repoID) const;
    // The last posted state of every registered download.
    QList<DownloadState> registeredStates() const;

    // Posts the download-state notification for repoID; the only place that posts it.
    void postStateChange(const QString& repoID, const DownloadState& state);
    // Ends the record: posts failed with message and removes it from the registry.
    void failDownload(Download& record, const QString& message);

    // For tests: the monotonic clock (milliseconds) of the speed samples, and the transfer timeouts.
    void setClock(std::function<qint64()> clock);
    void setTimeouts(FileTransfer::Timeouts timeouts);

private:
    QNetworkAccessManager& session();
    void prepareDownload(Download& record);
    void prepareSelection(Download& record);
    void beginTransfers(Download& record, const std::optional<QString>& sha, const QList<HFRepoFiles::File>& siblings);
    QString stagingFolder(const Download& record) const;
    void startNextFile(Download& record);
    void handleProgress(FileTransfer* transfer, qint64 totalBytesWritten);
    void handleRedirect(FileTransfer* transfer);
    void handleFinished(FileTransfer* transfer, const TransferOutcome& outcome);
    void completeFile(Download& record, const TransferOutcome& outcome);
    void saveState(const Download& record);
    void forgetPartial(Download& record);
    void finishDownload(Download& record);
    Download* downloadForTask(const FileTransfer* transfer);
    Download* registered(const QString& repoID);
    void watch(FileTransfer* transfer);
    void setState(Download& record, const DownloadState& state);
    DownloadState downloadingState(const Download& record) const;

    QNetworkAccessManager* network = nullptr;
    std::map<QString, std::unique_ptr<Download>> downloads;
    std::function<qint64()> now;
    FileTransfer::Timeouts timeouts;
};
