#pragma once

#include "download/DownloadState.h"
#include "download/FileTransfer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QNetworkAccessManager;
struct Download;
struct TransferOutcome;

// Downloads whole hub repositories into the hub cache, one file after another, and reports every
// change of state through the "larkspan.downloadStateChanged" notification (see Download.h).
// Everything runs on the main thread; the notification is posted synchronously.
//
// Files stream into temporary files under the user's cache folder (~/.cache/larkspan), which are
// renamed into the cache only when whole and, for a SHA-256 blob name, checked; files left there by an
// earlier run are removed when the first transfer starts.
class DownloadManager : public QObject {
    Q_OBJECT
public:
    // The one manager of the application, created on first use.
    static DownloadManager& shared();

    explicit DownloadManager(QObject* parent = nullptr);
    ~DownloadManager() override;

    // Begins downloading repoID (posting queued) unless it is complete in the cache (posts completed,
    // registers nothing) or already registered (does nothing). knownTotalBytes < 1 means unknown.
    // An unsafe id (isSafeRepoID) posts failed at once and registers nothing.
    void startDownload(const QString& repoID, qint64 knownTotalBytes);
    // Suspends the running transfer and posts paused. Nothing without a record or a running transfer.
    void pauseDownload(const QString& repoID);
    // Continues a paused transfer where it stopped. Nothing without a record or resume data.
    void resumeDownload(const QString& repoID);
    // The registered download of repoID, or null. Valid until the next call into the manager.
    const Download* download(const QString& repoID) const;

    // Posts the download-state notification for repoID; the only place that posts it.
    void postStateChange(const QString& repoID, const DownloadState& state);
    // Ends the record: posts failed with message and removes it from the registry.
    void failDownload(Download& record, const QString& message);

    // The folder of temporary download files.
    static QString temporaryFolder();

    // For tests: the monotonic clock (milliseconds) of the speed samples, and the transfer timeouts.
    void setClock(std::function<qint64()> clock);
    void setTimeouts(FileTransfer::Timeouts timeouts);

private:
    QNetworkAccessManager& session();
    void prepareDownload(Download& record);
    void startNextFile(Download& record);
    void handleProgress(FileTransfer* transfer, qint64 totalBytesWritten);
    void handleRedirect(FileTransfer* transfer);
    void handleFinished(FileTransfer* transfer, const TransferOutcome& outcome);
    void completeFile(Download& record, const TransferOutcome& outcome);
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
