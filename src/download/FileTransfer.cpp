#include "download/FileTransfer.h"

#include "download/BlobNames.h"
#include "download/PrefixDigest.h"

#include "catalogue/HubCacheLayout.h"
#include "hub/HubToken.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString timedOutMessage = QStringLiteral("The request timed out.");
const QString cutBodyMessage = QStringLiteral("The connection closed before the whole file arrived.");
const QString badRedirectMessage = QStringLiteral("The server redirected the download to an unsupported address.");
const QString tooManyRedirectsMessage = QStringLiteral("Too many redirects.");
const QString wrongRangeMessage = QStringLiteral("The server did not send the requested part of the file.");
const QString corruptMessage = QStringLiteral("Downloaded file is corrupt.");
const QString partialSuffix = QStringLiteral(".larkspan.incomplete");

// The largest byte count taken from a header: far beyond any file, and no sum of two overflows.
constexpr qint64 largestCount = qint64(1) << 60;

bool isHttpUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// A decimal byte count of a header: digits only, at most largestCount; nothing for anything else.
std::optional<qint64> parseCount(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value > largestCount)
        return std::nullopt;
    return value;
}

struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    std::optional<qint64> total;   // absent for "*"
};

// "bytes 100-199/200" or "bytes 100-199/*"; nothing for anything else, or for hostile numbers.
std::optional<ContentRange> parseContentRange(const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QList<QByteArray> rangeAndTotal = text.mid(6).trimmed().split('/');
    if (rangeAndTotal.size() != 2)
        return std::nullopt;
    const QList<QByteArray> ends = rangeAndTotal[0].split('-');
    if (ends.size() != 2)
        return std::nullopt;
    const std::optional<qint64> first = parseCount(ends[0]);
    const std::optional<qint64> last = parseCount(ends[1]);
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    if (rangeAndTotal[1] != "*") {
        range.total = parseCount(rangeAndTotal[1]);
        if (!range.total || *range.total <= *last)
            return std::nullopt;
    }
    return range;
}

// An entity tag that may validate a range: weak ones may not (HTTP's If-Range takes a strong one).
bool isStrongEtag(const QByteArray& etag)
{
    const QByteArray tag = etag.trimmed();
    return !tag.isEmpty() && !tag.startsWith("W/");
}

// Writes all of data at offset; 0 or the errno of the failure. A write that takes no byte counts as a
// full file system, which is what a short write without an error means.
int writeAllAt(int fd, const QByteArray& data, qint64 offset)
{
    const char* next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t count = ::pwrite(fd, next, std::size_t(left), off_t(offset));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            return ENOSPC;
        next += count;
        left -= count;
        offset += count;
    }
    return 0;
}

std::optional<QByteArray> headerIfPresent(const QNetworkReply& reply, const QByteArray& name)
{
    if (!reply.hasRawHeader(name))
        return std::nullopt;
    return reply.rawHeader(name);
}

}   // namespace

QString FileTransfer::partialName(const QString& blobName)
{
    return blobName + partialSuffix;
}

bool FileTransfer::isPartialName(const QString& fileName)
{
    return fileName.endsWith(partialSuffix) && fileName.size() > partialSuffix.size();
}

FileTransfer::FileTransfer(QNetworkAccessManager& networkManager, const QUrl& url,
                           const std::optional<QString>& preRedirectEtag, std::optional<ResumeData> resume,
                           const QString& blobsFolder, Timeouts timeouts, QObject* parent)
    : QObject(parent), network(networkManager), fileUrl(resume ? resume->url : url), folder(blobsFolder),
      limits(timeouts), capturedEtag(preRedirectEtag)
{
    if (resume && resume->blobName && isPlainPathSegment(*resume->blobName)) {
        blobName = resume->blobName;
        file.setFileName(partialPath());
        written = resume->offset;
        validator = resume->validator;
        expectedEnd = resume->fileSize;
        digest = resume->digest;
    }
    idleTimer.setSingleShot(true);
    wholeTimer.setSingleShot(true);
    connect(&idleTimer, &QTimer::timeout, this, [this] { finishWith(failure(timedOutMessage)); });
    connect(&wholeTimer, &QTimer::timeout, this, [this] { finishWith(failure(timedOutMessage)); });
}

FileTransfer::~FileTransfer()
{
    if (prefixHashCancelled)
        prefixHashCancelled->store(true);
    dropReply();
    file.close();
    if (ownsFile && !file.fileName().isEmpty())
        QFile::remove(file.fileName());
}

QString FileTransfer::partialPath() const
{
    return folder + QLatin1Char('/') + partialName(blobName.value_or(QString()));
}

void FileTransfer::start()
{
    if (started || done)
        return;
    started = true;
    wholeTimer.start(limits.wholeMs);
    if (!isHttpUrl(fileUrl)) {
        failLater(badRedirectMessage);
        return;
    }
    const bool resumable =
        written > 0 && blobName && !validator.isEmpty() && file.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!resumable) {
        forgetPartial();
        send(fileUrl, written);
        return;
    }
    // The partial file must hold exactly the bytes the resume data speaks of. A longer one keeps its
    // prefix; a shorter one (cut by a crash) continues from what is there.
    const qint64 onDisk = file.size();
    if (onDisk > written)
        file.resize(written);
    else
        written = onDisk;
    std::shared_ptr<ContentDigest> rebuilt = ContentDigest::forBlobName(*blobName, expectedEnd);
    if (written == 0 || !rebuilt || digest) {
        send(fileUrl, written);
        return;
    }
    // Resumed after a restart: the check over the bytes already on disk is rebuilt off the main
    // thread before the rest is requested.
    prefixHashCancelled = std::make_shared<std::atomic<bool>>(false);
    digestFilePrefix(file.fileName(), written, rebuilt, prefixHashCancelled, this, [this, rebuilt](bool complete) {
        if (done)
            return;
        if (complete)
            digest = rebuilt;
        else
            forgetPartial();
        send(fileUrl, written);
    });
}

ResumeData FileTransfer::resumePoint() const
{
    return ResumeData{fileUrl, blobName, written, validator, expectedEnd, nullptr};
}

ResumeData FileTransfer::cancelByProducingResumeData()
{
    const bool wasRunning = end();
    ResumeData resume = resumePoint();
    resume.digest = digest;
    // Bytes that no validator can vouch for are not kept: continuing restarts the file.
    if (!wasRunning || !started || written == 0 || validator.isEmpty() || !blobName) {
        if (ownsFile && !file.fileName().isEmpty())
            QFile::remove(file.fileName());
        resume.offset = 0;
        resume.validator.clear();
        resume.digest.reset();
    }
    ownsFile = false;
    return resume;
}

void FileTransfer::cancel()
{
    if (!end())
        return;
    if (ownsFile && !file.fileName().isEmpty())
        QFile::remove(file.fileName());
    ownsFile = false;
}

void FileTransfer::send(const QUrl& target, qint64 offset)
{
    dropReply();
    requestUrl = target;
    requestedOffset = offset;
    headersRead = false;
    replyIsBody = false;

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // WORKAROUND: the bounded read buffer that keeps a multi-gigabyte transfer at a few megabytes is
    // honoured on HTTP/1.1; over HTTP/2 Qt's reply buffering was reported to grow instead. Delete when
    // HTTP/2 replies respect setReadBufferSize.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The bytes on disk must be the file's own bytes (they are hashed and resumed by offset), so no
    // transparent decompression.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    if (offset > 0) {
        request.setRawHeader(QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(offset) + '-');
        request.setRawHeader(QByteArrayLiteral("If-Range"), validator);
    }

    // Every hop is a request of its own: the token goes to the hub's origin and never on to the file
    // server a redirect names.
    authorizeForHub(request);
    QNetworkReply* sent = network.get(request);
    sent->setReadBufferSize(readBufferSize);
    reply = sent;
    connect(sent, &QNetworkReply::readyRead, this, [this, sent] {
        if (sent == reply)
            onReadyRead();
    });
    connect(sent, &QNetworkReply::finished, this, [this, sent] {
        if (sent == reply)
            onReplyFinished();
    });
    idleTimer.start(limits.idleMs);
}

void FileTransfer::dropReply()
{
    if (!reply)
        return;
    QNetworkReply* old = reply;
    reply = nullptr;
    disconnect(old, nullptr, this, nullptr);
    old->abort();
    old->deleteLater();
}

// Reads the status of the current answer once. Returns false when it ended this answer (a restart,
// a file already present or a failure), so its body must not be processed.
bool FileTransfer::readHeaders()
{
    headersRead = true;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return true;
    const int status = statusAttribute.toInt();
    if (status < 200 || status > 299)
        return true;

    // The bytes on disk are hashed, resumed by offset and named by the file's id: a compressed body
    // would be stored as the file. Requests ask for the identity encoding; a server that ignores that
    // fails the file rather than corrupt the cache.
    const QByteArray encoding = reply->rawHeader(QByteArrayLiteral("Content-Encoding")).trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        finishWith(failure(
            QStringLiteral("The server sent the file compressed (%1), which cannot be stored as the file itself.")
                .arg(QString::fromLatin1(encoding))));
        return false;
    }

    const std::optional<qint64> length =
        reply->hasRawHeader(QByteArrayLiteral("Content-Length"))
            ? parseCount(reply->rawHeader(QByteArrayLiteral("Content-Length")).trimmed())
            : std::nullopt;
    const bool appending = status == 206;
    if (appending) {
        // Only the rest of the file from the requested offset will do: a range that starts elsewhere,
        // stops before the file's end or disagrees with its length would place a wrong file.
        const auto range = parseContentRange(reply->rawHeader(QByteArrayLiteral("Content-Range")));
        if (!range || range->first != requestedOffset || (range->total && range->last + 1 != *range->total) ||
            (length && *length != range->last - range->first + 1))
            return restartFromZero();
        expectedEnd = range->last + 1;
    } else {
        expectedEnd = length;
    }

    const auto etag = headerIfPresent(*reply, QByteArrayLiteral("ETag"));
    const std::optional<QString> named = chooseBlobName(capturedEtag, etag ? blobNameFromHeader(*etag) : std::nullopt);
    if (appending && named && blobName && *named != *blobName)
        return restartFromZero();   // the file changed upstream: its partial bytes are another file's
    const QString blob = named ? *named : blobName.value_or(randomBlobName());
    if (!appending && blobAlreadyPresent(blob, expectedEnd)) {
        finishPresent(blob, *expectedEnd);
        return false;
    }
    if (!openPartial(blob, appending))
        return false;
    const QByteArray lastModified = reply->rawHeader(QByteArrayLiteral("Last-Modified"));
    validator = etag && isStrongEtag(*etag) ? etag->trimmed() : lastModified.trimmed();
    replyIsBody = true;
    if (!prepareDigest())
        return false;
    const QPointer<FileTransfer> self(this);
    Q_EMIT bodyStarted();
    return self && !done;
}

// Opens blobs/<blob>.larkspan.incomplete for the body: as it is when the answer continues it, emptied
// otherwise (a server that ignores Range answers 200: start again from byte zero instead of appending
// a second copy).
bool FileTransfer::openPartial(const QString& blob, bool append)
{
    if (append && file.isOpen())
        return true;
    if (blobName != blob)
        forgetPartial();
    blobName = blob;
    written = 0;
    digest.reset();
    if (file.isOpen()) {
        if (file.resize(0))
            return true;
        finishWith(failure(file.errorString()));
        return false;
    }
    QDir().mkpath(folder);
    file.setFileName(partialPath());
    ownsFile = true;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        finishWith(failure(file.errorString()));
        return false;
    }
    return true;
}

// Checks the body when its blob name is a SHA-256 or a git blob id, so the name can be held against
// the bytes.
bool FileTransfer::prepareDigest()
{
    std::unique_ptr<ContentDigest> wanted = ContentDigest::forBlobName(*blobName, expectedEnd);
    if (!wanted) {
        digest.reset();
        return true;
    }
    if (digest && digest->kind() == wanted->kind() && digest->size() == wanted->size())
        return true;
    digest = std::move(wanted);
    if (written == 0)
        return true;
    // The bytes already there were not digested as they arrived (a transfer resumed without its
    // digest, or a git blob whose length was only known at the end): digest them first.
    if (const std::optional<QString> error = feedFilePrefix(file.fileName(), written, *digest)) {
        finishWith(failure(*error));
        return false;
    }
    return true;
}

// True when blobs/<blob> already holds a file of this size: the same content, placed by an earlier
// download of this or another repository.
bool FileTransfer::blobAlreadyPresent(const QString& blob, std::optional<qint64> size) const
{
    if (!size || !isPlainPathSegment(blob))
        return false;
    struct stat info {};
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + blob);
    return ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && qint64(info.st_size) == *size;
}

bool FileTransfer::restartFromZero()
{
    if (restartedOnce) {
        finishWith(failure(wrongRangeMessage));
        return false;
    }
    restartedOnce = true;
    if (file.isOpen())
        file.resize(0);
    written = 0;
    digest.reset();
    validator.clear();
    redirectCount = 0;
    send(fileUrl, 0);
    return false;
}

// Closes and removes the partial file this transfer holds, if any.
void FileTransfer::forgetPartial()
{
    file.close();
    if (ownsFile && !file.fileName().isEmpty())
        QFile::remove(file.fileName());
    file.setFileName(QString());
    ownsFile = true;
    written = 0;
    digest.reset();
}

void FileTransfer::onReadyRead()
{
    idleTimer.start(limits.idleMs);
    if (!headersRead && !readHeaders())
        return;
    if (!replyIsBody) {
        reply->readAll();   // a redirect's or an error's body is not the file
        return;
    }
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    if (const int error = writeAllAt(file.handle(), chunk, written); error != 0) {
        finishWith(failure(QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    if (digest)
        digest->addData(chunk.constData(), chunk.size());
    written += chunk.size();
    Q_EMIT wroteData(written);
}

void FileTransfer::onReplyFinished()
{
    if (!headersRead && !readHeaders())
        return;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    if (statusAttribute.isValid() && status >= 300 && status <= 399 &&
        reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        followRedirect();
        return;
    }
    if (replyIsBody) {
        // Whatever is still buffered belongs to the file.
        const QPointer<FileTransfer> self(this);
        while (reply && reply->bytesAvailable() > 0 && !done) {
            onReadyRead();
            if (!self)
                return;
        }
        if (done || !reply)
            return;
        // A body shorter than announced is a cut connection, whatever the network layer calls it.
        if (expectedEnd && written != *expectedEnd) {
            finishWith(failure(cutBodyMessage));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            finishWith(failure(reply->errorString()));
            return;
        }
        finishReceived();
        return;
    }
    TransferOutcome outcome;
    if (statusAttribute.isValid()) {
        outcome.kind = TransferOutcome::Kind::httpStatus;
        outcome.statusCode = status;
    } else if (reply->error() != QNetworkReply::NoError) {
        outcome = failure(reply->errorString());
    } else {
        outcome.kind = TransferOutcome::Kind::notHttp;
    }
    finishWith(std::move(outcome));
}

void FileTransfer::finishReceived()
{
    // A git blob id covers the size, so a body of unannounced length is checked once it is whole.
    if (!digest && isGitBlobName(*blobName)) {
        expectedEnd = written;
        if (!prepareDigest())
            return;
    }
    if (digest && !digest->matches(*blobName)) {
        finishWith(failure(corruptMessage));
        return;
    }
    file.close();
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::received;
    outcome.partialPath = file.fileName();
    outcome.blobName = *blobName;
    outcome.bytesReceived = written;
    ownsFile = false;
    finishWith(std::move(outcome));
}

void FileTransfer::followRedirect()
{
    const auto linked = headerIfPresent(*reply, QByteArrayLiteral("X-Linked-Etag"));
    const auto etag = linked ? linked : headerIfPresent(*reply, QByteArrayLiteral("ETag"));
    if (etag) {
        // An unsafe name counts as absent: the earlier one (if any) stays.
        if (const std::optional<QString> name = blobNameFromHeader(*etag))
            capturedEtag = name;
    }
    if (const auto size = headerIfPresent(*reply, QByteArrayLiteral("X-Linked-Size")))
        linkedSize = parseCount(size->trimmed());
    // The hub names the blob and its size before sending any byte: a blob already in the cache is
    // linked rather than fetched again.
    if (capturedEtag && blobAlreadyPresent(*capturedEtag, linkedSize)) {
        finishPresent(*capturedEtag, *linkedSize);
        return;
    }
    // A relative Location is only available as the redirection target, resolved here.
    const QUrl target = requestUrl.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    if (++redirectCount > maxRedirects) {
        finishWith(failure(tooManyRedirectsMessage));
        return;
    }
    if (!isHttpUrl(target)) {
        finishWith(failure(badRedirectMessage));
        return;
    }
    const QPointer<FileTransfer> self(this);
    Q_EMIT redirected();
    if (!self || done)
        return;
    send(target, requestedOffset);
}

void FileTransfer::finishPresent(const QString& blob, qint64 size)
{
    forgetPartial();
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::alreadyPresent;
    outcome.blobName = blob;
    outcome.bytesReceived = size;
    finishWith(std::move(outcome));
}

void FileTransfer::finishWith(TransferOutcome outcome)
{
    if (!end())
        return;
    if (outcome.kind != TransferOutcome::Kind::received && ownsFile && !file.fileName().isEmpty()) {
        QFile::remove(file.fileName());
        ownsFile = false;
    }
    Q_EMIT finished(outcome);
}

bool FileTransfer::end()
{
    if (done)
        return false;
    done = true;
    if (prefixHashCancelled)
        prefixHashCancelled->store(true);
    idleTimer.stop();
    wholeTimer.stop();
    dropReply();
    file.close();
    return true;
}

void FileTransfer::failLater(const QString& message)
{
    QTimer::singleShot(0, this, [this, message] { finishWith(failure(message)); });
}

TransferOutcome FileTransfer::failure(const QString& message) const
{
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::transferError;
    outcome.errorMessage = message;
    return outcome;
}
