#pragma once

#include "download/Sha256.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// What a paused file transfer needs to continue: the partly written temporary file and the validator
// for "Range: bytes=<offset>-" with "If-Range". The file belongs to whoever holds this value.
struct ResumeData {
    QUrl url;   // the file's own URL; its redirects are followed again
    QString temporaryPath;
    qint64 offset = 0;   // bytes already in the temporary file
    QByteArray validator;   // the ETag, else the Last-Modified, of the answer that sent them
    std::shared_ptr<Sha256> hash;   // the SHA-256 state over those bytes, when they are being checked
};

// How a file transfer ended.
struct TransferOutcome {
    enum class Kind {
        received,   // the whole body is in temporaryPath, which now belongs to the receiver
        httpStatus,   // the final answer had a status outside 200–299 (statusCode)
        transferError,   // the transfer broke off (errorMessage: the description a person reads)
        notHttp,   // the answer was not an HTTP answer
    };
    Kind kind = Kind::transferError;
    int statusCode = 0;
    QString errorMessage;
    QString temporaryPath;
    std::optional<QString> finalEtag;   // the final answer's ETag as a safe blob name
    qint64 bytesReceived = 0;   // the body's length, counted from the start of the file
    std::optional<QByteArray> sha256;   // lower-case hex of the body, when it was hashed
};

// The transfer of one file into a temporary file: a GET that follows redirects itself (http(s) only,
// at most maxRedirects, picking up the blob name of each redirect), streams the body to disk through a
// bounded read buffer, hashes it when its blob name is a SHA-256, and can pause with resume data.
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

    // A transfer of url, or, with resume, the continuation of a paused one (then url is resume->url).
    // preRedirectEtag: a blob name already captured for this file (kept unless a redirect brings one).
    FileTransfer(QNetworkAccessManager& network, const QUrl& url, const std::optional<QString>& preRedirectEtag,
                 std::optional<ResumeData> resume, const QString& temporaryFolder, Timeouts timeouts,
                 QObject* parent = nullptr);
    ~FileTransfer() override;

    void start();
    // Stops without a finished signal. Returns what resuming needs, or nothing when no validated
    // bytes arrived yet (then the temporary file is removed).
    std::optional<ResumeData> cancelByProducingResumeData();
    // Stops without a finished signal and removes the temporary file.
    void cancel();

    // The blob name captured from this file's redirects so far.
    std::optional<QString> preRedirectEtag() const { return capturedEtag; }
    // Body bytes in the temporary file, counted from the start of the file.
    qint64 bytesWritten() const { return written; }

Q_SIGNALS:
    // A redirect was followed; preRedirectEtag() may have changed.
    void redirected();
    // Body bytes arrived; total counts from the start of the file (also after a resume).
    void wroteData(qint64 total);
    void finished(const TransferOutcome& outcome);

private:
    void send(const QUrl& target, qint64 offset);
    void dropReply();
    // Stops the timers and the reply and closes the file; false when the transfer had already ended.
    bool end();
    bool readHeaders();
    void onReadyRead();
    void onReplyFinished();
    void followRedirect();
    bool restartFromZero();
    bool prepareHash();
    void finishWith(TransferOutcome outcome);
    void failLater(const QString& message);
    TransferOutcome failure(const QString& message) const;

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
    std::optional<QString> capturedEtag;
    std::optional<QString> finalEtag;
    QByteArray validator;

    QFile file;
    bool ownsFile = true;
    qint64 written = 0;
    std::shared_ptr<Sha256> hash;

    QTimer idleTimer;
    QTimer wholeTimer;
    bool started = false;
    bool done = false;
};
