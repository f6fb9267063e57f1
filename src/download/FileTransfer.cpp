#include "download/FileTransfer.h"

#include "download/BlobNames.h"
#include "hub/HubToken.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

namespace {

const QString timedOutMessage = QStringLiteral("The request timed out.");
const QString cutBodyMessage = QStringLiteral("The connection closed before the whole file arrived.");
const QString badRedirectMessage = QStringLiteral("The server redirected the download to an unsupported address.");
const QString tooManyRedirectsMessage = QStringLiteral("Too many redirects.");
const QString wrongRangeMessage = QStringLiteral("The server did not send the requested part of the file.");

bool isHttpUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// "bytes 100-199/200" → 100 and 199; nothing for anything else.
std::optional<std::pair<qint64, qint64>> parseContentRange(const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QByteArray range = text.mid(6).split('/').value(0);
    const QList<QByteArray> ends = range.split('-');
    if (ends.size() != 2)
        return std::nullopt;
    bool startOk = false;
    bool endOk = false;
    const qint64 start = ends[0].toLongLong(&startOk);
    const qint64 end = ends[1].toLongLong(&endOk);
    if (!startOk || !endOk || start < 0 || end < start)
        return std::nullopt;
    return std::make_pair(start, end);
}

std::optional<QByteArray> headerIfPresent(const QNetworkReply& reply, const QByteArray& name)
{
    if (!reply.hasRawHeader(name))
        return std::nullopt;
    return reply.rawHeader(name);
}

}   // namespace

FileTransfer::FileTransfer(QNetworkAccessManager& networkManager, const QUrl& url,
                           const std::optional<QString>& preRedirectEtag, std::optional<ResumeData> resume,
                           const QString& temporaryFolder, Timeouts timeouts, QObject* parent)
    : QObject(parent), network(networkManager), fileUrl(resume ? resume->url : url), folder(temporaryFolder),
      limits(timeouts), capturedEtag(preRedirectEtag)
{
    if (resume) {
        file.setFileName(resume->temporaryPath);
        written = resume->offset;
        validator = resume->validator;
        hash = resume->hash;
    } else {
        file.setFileName(folder + QStringLiteral("/download-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                         QStringLiteral(".part"));
    }
    idleTimer.setSingleShot(true);
    wholeTimer.setSingleShot(true);
    connect(&idleTimer, &QTimer::timeout, this, [this] { finishWith(failure(timedOutMessage)); });
    connect(&wholeTimer, &QTimer::timeout, this, [this] { finishWith(failure(timedOutMessage)); });
}

FileTransfer::~FileTransfer()
{
    dropReply();
    file.close();
    if (ownsFile)
        QFile::remove(file.fileName());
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
    QDir().mkpath(folder);
    const bool resuming = written > 0 || file.exists();
    if (!file.open(resuming ? QIODevice::ReadWrite | QIODevice::Unbuffered
                            : QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        failLater(file.errorString());
        return;
    }
    // The partial file must hold exactly the bytes the resume data speaks of; when it does not (it
    // was shortened or replaced meanwhile), start the file again instead of sending a wrong range.
    if (file.size() != written) {
        const bool keepPrefix = file.size() > written && file.resize(written);
        if (!keepPrefix) {
            file.resize(0);
            written = 0;
            validator.clear();
            hash.reset();
        }
    }
    file.seek(written);
    send(fileUrl, written);
}

std::optional<ResumeData> FileTransfer::cancelByProducingResumeData()
{
    if (!end())
        return std::nullopt;
    if (!started || validator.isEmpty()) {
        QFile::remove(file.fileName());
        ownsFile = false;
        return std::nullopt;
    }
    ownsFile = false;
    return ResumeData{fileUrl, file.fileName(), written, validator, hash};
}

void FileTransfer::cancel()
{
    if (!end())
        return;
    if (ownsFile)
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
    expectedEnd.reset();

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

// Reads the status of the current answer once. Returns false when it ended this answer (a restart
// or a failure), so its body must not be processed.
bool FileTransfer::readHeaders()
{
    headersRead = true;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return true;
    const int status = statusAttribute.toInt();
    if (status < 200 || status > 299)
        return true;

    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    const std::optional<qint64> length =
        lengthHeader.isValid() ? std::optional<qint64>(lengthHeader.toLongLong()) : std::nullopt;
    if (status == 206) {
        const auto range = parseContentRange(reply->rawHeader(QByteArrayLiteral("Content-Range")));
        if (!range || range->first != requestedOffset)
            return restartFromZero();
        expectedEnd = length ? range->first + *length : range->second + 1;
    } else {
        if (requestedOffset > 0) {
            // The server may ignore Range (or If-Range found the file changed) and answer 200: start
            // the file again from byte zero instead of appending a second copy.
            file.resize(0);
            file.seek(0);
            written = 0;
            hash.reset();
        }
        expectedEnd = length;
    }

    replyIsBody = true;
    const auto etag = headerIfPresent(*reply, QByteArrayLiteral("ETag"));
    validator = etag ? *etag : reply->rawHeader(QByteArrayLiteral("Last-Modified"));
    finalEtag = etag ? blobNameFromHeader(*etag) : std::nullopt;
    return prepareHash();
}

// Hashes the body when its blob name will be a SHA-256, so the name can be checked against the bytes.
bool FileTransfer::prepareHash()
{
    const std::optional<QString> name = chooseBlobName(capturedEtag, finalEtag);
    if (!name || !isSha256Name(*name)) {
        hash.reset();
        return true;
    }
    if (hash)
        return true;
    hash = std::make_shared<Sha256>();
    if (written == 0)
        return true;
    // Resumed without a hash state: hash the bytes already on disk first.
    QFile partial(file.fileName());
    if (!partial.open(QIODevice::ReadOnly)) {
        finishWith(failure(partial.errorString()));
        return false;
    }
    qint64 remaining = written;
    while (remaining > 0) {
        const QByteArray chunk = partial.read(std::min(remaining, readBufferSize));
        if (chunk.isEmpty()) {
            finishWith(failure(partial.errorString()));
            return false;
        }
        hash->addData(chunk.constData(), chunk.size());
        remaining -= chunk.size();
    }
    return true;
}

bool FileTransfer::restartFromZero()
{
    if (restartedOnce) {
        finishWith(failure(wrongRangeMessage));
        return false;
    }
    restartedOnce = true;
    file.resize(0);
    file.seek(0);
    written = 0;
    hash.reset();
    validator.clear();
    redirectCount = 0;
    send(fileUrl, 0);
    return false;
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
    if (file.write(chunk) != chunk.size()) {
        finishWith(failure(file.errorString()));
        return;
    }
    if (hash)
        hash->addData(chunk.constData(), chunk.size());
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
        if (reply->error() != QNetworkReply::NoError) {
            finishWith(failure(reply->errorString()));
            return;
        }
        if (expectedEnd && written != *expectedEnd) {
            finishWith(failure(cutBodyMessage));
            return;
        }
        file.close();
        TransferOutcome outcome;
        outcome.kind = TransferOutcome::Kind::received;
        outcome.temporaryPath = file.fileName();
        outcome.finalEtag = finalEtag;
        outcome.bytesReceived = written;
        if (hash)
            outcome.sha256 = hash->hexResult();
        ownsFile = false;
        finishWith(std::move(outcome));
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

void FileTransfer::followRedirect()
{
    const auto linked = headerIfPresent(*reply, QByteArrayLiteral("X-Linked-Etag"));
    const auto etag = linked ? linked : headerIfPresent(*reply, QByteArrayLiteral("ETag"));
    if (etag) {
        // An unsafe name counts as absent: the earlier one (if any) stays.
        if (const std::optional<QString> name = blobNameFromHeader(*etag))
            capturedEtag = name;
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

void FileTransfer::finishWith(TransferOutcome outcome)
{
    if (!end())
        return;
    if (outcome.kind != TransferOutcome::Kind::received && ownsFile) {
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
