#pragma once

#include "download/ContentDigest.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Where a paused file transfer stands, and what continuing it needs: the partial file in the blobs
// folder and the validator for "Range: bytes=<offset>-" with "If-Range". With no partial file or no
// validator, continuing restarts the file from byte zero. The partial file belongs to whoever holds
// this value.
struct ResumeData {
    QUrl url;   // the file's own URL; its redirects are followed again
    std::optional<QString> blobName;   // the blob the partial file will become; its name is partialName(blobName)
    qint64 offset = 0;   // bytes already in the partial file
    QByteArray validator;   // a strong ETag, else the Last-Modified, of the answer that sent them
    std::optional<qint64> fileSize;   // the whole file's length, when the answer announced it
    std::shared_ptr<ContentDigest> digest;   // the check over those bytes; rebuilt from the file when absent
};

// How a file transfer ended.
struct TransferOutcome {
    enum class Kind {
        received,   // the whole body is in partialPath (checked when its name allows), which now belongs to the
                    // receiver
        alreadyPresent,   // blobs/<blobName> already holds the file (same name and size): nothing was transferred
        httpStatus,   // the final answer had a status outside 200–299 (statusCode)
        transferError,   // the transfer broke off (errorMessage: the description a person reads)
        notHttp,   // the answer was not an HTTP answer
    };
    Kind kind = Kind::transferError;
    int statusCode = 0;
    QString errorMessage;
    QString partialPath;
    QString blobName;   // received and alreadyPresent: the blob the file is stored under
    qint64 bytesReceived = 0;   // the file's length, counted from its start
};

// The transfer of one file into a partial file beside its final place: a GET that follows redirects
// itself (http(s) only, at most maxRedirects, picking up the blob name of each redirect), learns the
// blob name and size before the body, skips the transfer when that blob is already in the blobs
// folder, streams the body to blobs/<blob>.larkspan.incomplete through a bounded read buffer, checks it
// against a SHA-256 or git blob id name, and can pause with resume data.
//
// Ends with exactly one finished signal, never after cancel() or cancelByProducingResumeData().
// A body that ends before its announced length is a transfer error. Lives on the main thread.
class FileTransfer : public QObject {
    Q_OBJECT
public:
    struct Timeouts {
        int idleMs = 60'000;   // no bytes for this long ends the transfer
        int wholeMs = 86'400'000;   // the longest a whole transfer may take (one day)
    };
    static constexpr int maxRedirects = 20;
    static constexpr qint64 readBufferSize = 1024 * 1024;

    // The name of the partial file of a blob: one that no reader of the cache takes for a blob.
    static QString partialName(const QString& blobName);
    static bool isPartialName(const QString& fileName);

    // A transfer of url into blobsFolder, or, with resume, the continuation of a paused one (then url
    // is resume->url). preRedirectEtag: a blob name already captured for this file.
    FileTransfer(QNetworkAccessManager& network, const QUrl& url, const std::optional<QString>& preRedirectEtag,
                 std::optional<ResumeData> resume, const QString& blobsFolder, Timeouts timeouts,
                 QObject* parent = nullptr);
    ~FileTransfer() override;

    void start();
    // Stops without a finished signal and returns what continuing needs. Bytes that cannot be resumed
    // (no validator) are removed, and the value then restarts the file.
    ResumeData cancelByProducingResumeData();
    // Stops without a finished signal and removes the partial file.
    void cancel();

    // Where the transfer stands now, for saving: the value cancelByProducingResumeData would give,
    // without the digest, while the transfer goes on.
    ResumeData resumePoint() const;
    // The blob name captured from this file's redirects so far.
    std::optional<QString> preRedirectEtag() const { return capturedEtag; }
    // Body bytes in the partial file, counted from the start of the file.
    qint64 bytesWritten() const { return written; }

Q_SIGNALS:
    // A redirect was followed; preRedirectEtag() may have changed.
    void redirected();
    // The body began to arrive into the partial file: resumePoint() now names it.
    void bodyStarted();
    // Body bytes arrived; total counts from the start of the file (also after a resume).
    void wroteData(qint64 total);
    void finished(const TransferOutcome& outcome);

private:
    void send(const QUrl& target, qint64 offset);
    void dropReply();
    // Stops the timers and the reply and closes the file; false when the transfer had already ended.
    bool end();
    bool readHeaders();
    bool openPartial(const QString& blob, bool append);
    bool prepareDigest();
    bool blobAlreadyPresent(const QString& blob, std::optional<qint64> size) const;
    void onReadyRead();
    void onReplyFinished();
    void finishReceived();
    void followRedirect();
    bool restartFromZero();
    void forgetPartial();
    void finishWith(TransferOutcome outcome);
    void finishPresent(const QString& blob, qint64 size);
    void failLater(const QString& message);
    TransferOutcome failure(const QString& message) const;
    QString partialPath() const;

    QNetworkAccessManager& network;
    const QUrl fileUrl;
    const QString folder;
    const Timeouts limits;

    QPointer<QNetworkReply> reply;
    QUrl requestUrl;
    qint64 requestedOffset = 0;   // the Range start of the current request (0: none)
    int redirectCount = 0;
    bool restartedOnce = false;
    bool headersRead = false;
    bool replyIsBody = false;   // the current answer is 2xx: its body is the file's
    std::optional<qint64> expectedEnd;   // the file length the answer announced
    std::optional<qint64> linkedSize;   // the file size a redirect announced (X-Linked-Size)
    std::optional<QString> capturedEtag;
    std::optional<QString> blobName;   // the blob the partial file is for, once known
    QByteArray validator;

    QFile file;
    bool ownsFile = true;
    qint64 written = 0;
    std::shared_ptr<ContentDigest> digest;
    std::shared_ptr<std::atomic<bool>> prefixHashCancelled;

    QTimer idleTimer;
    QTimer wholeTimer;
    bool started = false;
    bool done = false;
};
