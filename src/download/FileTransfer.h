#pragma once

// Internal to the download library.

#include "download/ContentDigest.h"
#include "download/DigestWorker.h"
#include "download/Transfer.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>

class HttpGet;
class HttpConnectionPool;
struct HttpHead;

// The transfer of one file into a partial file beside its final place: a GET (HttpGet) that picks up
// the blob name of each redirect, learns the blob name and size before the body, skips the transfer
// when that blob is already in the blobs folder, streams the body to blobs/<blob>.larkspan.incomplete
// through a bounded read buffer, checks it against a SHA-256 or git blob id name, and can pause with
// resume data.
//
// A body that ends before its announced length is a transfer error. A body without a length (chunked, or
// ended by a close) is held to the size the redirects (X-Linked-Size) or the file list announced: its
// first byte past that fails the file, and nothing past it is written. A file the list says is larger
// than one answer may be is asked for in ranges of at most that many bytes, one after the other.
class FileTransfer : public Transfer {
    Q_OBJECT
public:
    // Where an answer lets the rest of the file be fetched in ranges: a 200 or 206 that accepts byte
    // ranges, with the file's length and a strong entity tag to hold the ranges to one version.
    struct RangeOffer {
        QUrl url;   // the address that answered, after the redirects
        QString blobName;
        QByteArray validator;
        qint64 fileSize = 0;
    };

    // The name of the partial file of a blob: one that no reader of the cache takes for a blob.
    static QString partialName(const QString& blobName);
    static bool isPartialName(const QString& fileName);

    // What the file list said of the file: its size, and the largest answer its server sends.
    struct Listing {
        std::optional<qint64> size;
        qint64 singleAnswerLimit = std::numeric_limits<qint64>::max();
    };

    // A transfer of url into blobsFolder, or, with resume, the continuation of a paused one (then url
    // is resume->url). preRedirectEtag: a blob name already captured for this file.
    FileTransfer(HttpConnectionPool& network, const QUrl& url, const std::optional<QString>& preRedirectEtag,
                 std::optional<ResumeData> resume, const QString& blobsFolder, Timeouts timeouts, Listing listing,
                 QObject* parent = nullptr);
    ~FileTransfer() override;

    void start() override;
    ResumeData stopWithResumePoint() override;
    ResumeData resumePoint() const override;
    // Counted from the start of the file (also after a resume).
    qint64 bytesWritten() const override { return written; }
    int connectionCount() const override { return done ? 0 : 1; }

    // The blob name captured from this file's redirects so far; redirected() tells of a change.
    std::optional<QString> preRedirectEtag() const { return capturedEtag; }
    // Once the body has started: whether the server offers ranges of this file.
    std::optional<RangeOffer> rangeOffer() const;

private:
    // Asks for the file from offset on (0: the whole file), at its own address.
    void send(qint64 offset);
    // Stops the timers and the request and closes the file; false when the transfer had already ended.
    bool end() override;
    ResumeData resumeAfterEnd() override;
    ResumeData keptResumePoint(bool wasRunning);
    void onAnswered(const HttpHead& head);
    void onBodyData(const QByteArray& chunk);
    void onBodyEnded(const QString& networkError);
    void onRedirectAnswered(const HttpHead& head);
    void onFailed(const TransferOutcome& outcome);
    // Asks for the rest of the file, or, when the partial file holds all of it, checks and hands it on.
    void continueFrom(qint64 offset);
    bool openPartial(const QString& blob, bool append);
    bool prepareDigest();
    bool blobAlreadyPresent(const QString& blob, std::optional<qint64> size) const;
    void finishReceived();
    void restartFromZero();
    void forgetPartial();
    // Forgets the digest of the bytes so far, and stops hashing them.
    void dropDigest();
    // Adds a body chunk to the digest, if the file has one.
    void feedDigest(const QByteArray& chunk);
    void finishPresent(const QString& blob, qint64 size);
    void failLater(const QString& message);
    QString partialPath() const;

    const QUrl fileUrl;
    const QString folder;
    const Timeouts limits;

    std::unique_ptr<HttpGet> http;
    qint64 requestedOffset = 0;   // the Range start of the current request (0: none)
    bool restartedOnce = false;
    bool receivingBody = false;   // the current answer's body is the file's
    std::optional<qint64> expectedEnd;   // the file length the answer announced
    std::optional<qint64> linkedSize;   // the file size a redirect announced (X-Linked-Size)
    const Listing listed;
    std::optional<qint64> answerEnd;   // where the current answer's bytes end, when it brings one range of many
    bool acceptsRanges = false;   // the body's answer offered byte ranges
    std::optional<QString> capturedEtag;
    std::optional<QString> blobName;   // the blob the partial file is for, once known
    QByteArray validator;

    qint64 written = 0;
    std::shared_ptr<ContentDigest> digest;
    std::unique_ptr<DigestWorker> hashing;   // feeds digest off the main thread, for a large body
    std::shared_ptr<std::atomic<bool>> prefixHashCancelled;

    QTimer wholeTimer;
    bool started = false;
    bool done = false;
};
