#pragma once

// Internal to the download library.

#include "download/ByteRange.h"
#include "download/ContentDigest.h"
#include "download/PartialFile.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// Where a paused file transfer stands, and what continuing it needs: the partial file in the staging
// folder and the validator for ranged requests with "If-Range". With no partial file or no
// validator, continuing restarts the file from byte zero. The partial file belongs to whoever holds
// this value.
struct ResumeData {
    QUrl url;   // the file's own URL; its redirects are followed again
    std::optional<QString> blobName;   // the blob the partial file will become; its name is partialName(blobName)
    qint64 offset = 0;   // one stream: bytes already in the partial file; ranges: the bytes of all ranges
    QByteArray validator;   // a strong ETag, else the Last-Modified, of the answer that sent them
    std::optional<qint64> fileSize;   // the whole file's length, when the answer announced it
    std::shared_ptr<ContentDigest>
        digest;   // one stream: the check over those bytes; rebuilt from the file when absent
    QList<ByteRange> ranges;   // when the file is fetched in ranges: all of them, covering [0, fileSize)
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
        rangesRefused,   // the server answered a ranged request with the whole file: fetch it as one stream
    };
    Kind kind = Kind::transferError;
    int statusCode = 0;
    QString errorMessage;
    QString partialPath;
    QString blobName;   // received and alreadyPresent: the blob the file is stored under
    qint64 bytesReceived = 0;   // the file's length, counted from its start
    // transferError and httpStatus: the network, not the server's refusal, ended the transfer (refused,
    // reset or cut connections, a stall, 408, 429, 5xx); trying again later may succeed.
    bool retryable = false;
    // transferError: the route refused (an untrusted certificate, a proxy): not tried again by itself,
    // but the bytes so far are kept (resume) for when the user resumes.
    bool keepsBytes = false;
    std::optional<qint64> retryAfterMs;   // when the server said how long to wait (Retry-After)
    std::optional<qint64> unsatisfiedLength;   // a 416's "Content-Range: bytes */N": the file's length N
    // httpStatus: the hub's own account of the refusal (X-Error-Code, X-Error-Message), whether the
    // request carried the user's token, and whether the hub refused that token: the file is then asked
    // for again at once, without it (TransferRefusal.h).
    QByteArray hubErrorCode;
    QByteArray hubErrorMessage;
    bool tokenSent = false;
    bool tokenRefused = false;
    // retryable or keepsBytes: where the file stands; its partial file belongs to the receiver now.
    std::optional<ResumeData> resume;
};

// The transfer of one file into a partial file beside its final place, on one connection
// (FileTransfer) or on several, one per range of the file (RangedTransfer). Ends with exactly one
// finished signal, never after cancel() or stopWithResumePoint(). Lives on the main thread.
class Transfer : public QObject {
    Q_OBJECT
public:
    // The download manager's tuning (DownloadTuning.h) sets them.
    struct Timeouts {
        int idleMs = 0;   // no bytes for this long ends a request
        int wholeMs = 0;   // the longest a whole transfer may take
    };

    using QObject::QObject;
    // Removes the partial file if it is still this transfer's.
    ~Transfer() override;

    virtual void start() = 0;
    // Stops without a finished signal and returns what continuing needs. Bytes that cannot be resumed
    // (no validator) are removed, and the value then restarts the file.
    virtual ResumeData stopWithResumePoint() = 0;
    // Stops without a finished signal and removes the partial file.
    void cancel();
    // Where the transfer stands now, for saving: the value stopWithResumePoint would give,
    // without the digest, while the transfer goes on.
    virtual ResumeData resumePoint() const = 0;
    // Body bytes in the partial file.
    virtual qint64 bytesWritten() const = 0;
    // The connections the transfer holds open or is about to open.
    virtual int connectionCount() const = 0;

Q_SIGNALS:
    // A redirect was followed.
    void redirected();
    // The transfer is about to create or take over the partial file of blob. A handler may cancel() the
    // transfer (another file of the download writes that blob): it then ends without a finished signal.
    void claimingPartial(const QString& blob);
    // The body began to arrive into the partial file: resumePoint() now names it.
    void bodyStarted();
    // Body bytes arrived; total counts all of the file's bytes in the partial file.
    void wroteData(qint64 total);
    // The transfer holds fewer connections than before.
    void connectionsReleased();
    void finished(const TransferOutcome& outcome);

protected:
    // Stops the requests and timers and closes the partial file; false when the transfer had ended.
    virtual bool end() = 0;
    // Ends the transfer with one finished signal. The partial file stays when received, and, with what
    // continuing needs (resumeAfterEnd), when the outcome is retryable or keeps its bytes: it then belongs
    // to the receiver.
    void finishWith(TransferOutcome outcome);
    // Called once the transfer has ended: what continuing it needs, its partial file kept when its
    // bytes can be continued and removed otherwise (the value then restarts the file).
    virtual ResumeData resumeAfterEnd() = 0;
    // Removes the partial file while the transfer owns it; it owns none afterwards.
    void discardPartial();

    PartialFile file;   // the partial file, once named
    bool ownsFile = true;   // removing the partial file is this transfer's job
};
