#pragma once

#include <QMetaType>
#include <QString>

// What the rest of the system sees of one repository's download: a plain value with six cases. Code
// tests the case (kind() or the is… questions) and reads the payload; the payload accessors answer 0 or
// an empty text for a case that does not carry them. Travels in DownloadManager::stateChanged, queued
// connections and QVariant included (a declared and registered metatype).
class DownloadState {
public:
    enum class Kind {
        downloading,   // progress, bytesDownloaded, totalBytes, bytesPerSecond, message (a note, usually empty)
        paused,   // progress, bytesDownloaded, totalBytes, message (why, when not the user's pause)
        failed,   // message
        notStarted,
        queued,
        completed,
    };

    // notStarted, so that a default-constructed value (and an empty QVariant's) means "no download".
    DownloadState() = default;

    static DownloadState downloading(double progress, qint64 bytesDownloaded, qint64 totalBytes, double bytesPerSecond,
                                     const QString& message = {});
    static DownloadState paused(double progress, qint64 bytesDownloaded, qint64 totalBytes,
                                const QString& message = {});
    static DownloadState failed(const QString& message);
    static DownloadState notStarted() { return {}; }
    static DownloadState queued() { return DownloadState(Kind::queued); }
    static DownloadState completed() { return DownloadState(Kind::completed); }

    Kind kind() const { return stateKind; }
    bool isDownloading() const { return stateKind == Kind::downloading; }
    bool isPaused() const { return stateKind == Kind::paused; }
    bool isFailed() const { return stateKind == Kind::failed; }
    bool isNotStarted() const { return stateKind == Kind::notStarted; }
    bool isQueued() const { return stateKind == Kind::queued; }
    bool isCompleted() const { return stateKind == Kind::completed; }

    double progress() const { return progressValue; }   // 0…1; downloading and paused
    qint64 bytesDownloaded() const { return downloadedValue; }   // downloading and paused
    qint64 totalBytes() const { return totalValue; }   // downloading and paused
    double bytesPerSecond() const { return speedValue; }   // downloading
    // failed: why; downloading: a note such as "Connection lost — retrying in 4 s"; paused: why the
    // download paused itself ("Connection lost."), empty for the user's pause.
    QString message() const { return messageText; }

private:
    explicit DownloadState(Kind kind) : stateKind(kind) {}

    Kind stateKind = Kind::notStarted;
    double progressValue = 0;
    qint64 downloadedValue = 0;
    qint64 totalValue = 0;
    double speedValue = 0;
    QString messageText;
};

Q_DECLARE_METATYPE(DownloadState)
