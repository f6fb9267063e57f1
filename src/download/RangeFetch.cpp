#include "download/RangeFetch.h"

#include "download/TransferHttp.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstring>

RangeFetch::RangeFetch(QNetworkAccessManager& networkManager, const Source& fileSource, ByteRange range,
                       int fileDescriptor, int idleMs, QObject* parent)
    : QObject(parent), network(networkManager), source(fileSource), part(range), fd(fileDescriptor), idleLimitMs(idleMs)
{
    idleTimer.setSingleShot(true);
    connect(&idleTimer, &QTimer::timeout, this, [this] { failWith(timedOutMessage); });
}

RangeFetch::~RangeFetch()
{
    stopped = true;
    dropReply();
}

void RangeFetch::start()
{
    send(source.url);
}

void RangeFetch::stop()
{
    stopped = true;
    idleTimer.stop();
    dropReply();
}

void RangeFetch::send(const QUrl& target)
{
    dropReply();
    if (!isHttpUrl(target)) {
        QTimer::singleShot(0, this, [this] { failWith(badRedirectMessage); });
        return;
    }
    requestUrl = target;
    headersRead = false;
    replyIsBody = false;
    const QByteArray range = "bytes=" + QByteArray::number(part.next) + '-' + QByteArray::number(part.end - 1);
    QNetworkReply* sent = network.get(fileRequest(target, range, source.validator));
    sent->setReadBufferSize(rangeReadBufferSize);
    reply = sent;
    connect(sent, &QNetworkReply::readyRead, this, [this, sent] {
        if (sent == reply)
            onReadyRead();
    });
    connect(sent, &QNetworkReply::finished, this, [this, sent] {
        if (sent == reply)
            onReplyFinished();
    });
    idleTimer.start(idleLimitMs);
}

void RangeFetch::dropReply()
{
    if (!reply)
        return;
    QNetworkReply* old = reply;
    reply = nullptr;
    disconnect(old, nullptr, this, nullptr);
    old->abort();
    old->deleteLater();
}

// Reads the status of the current answer once; false when that ended the answer.
bool RangeFetch::readHeaders()
{
    headersRead = true;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    if (!statusAttribute.isValid() || status < 200 || status > 299)
        return true;
    if (status != 206) {
        stop();
        Q_EMIT refused();
        return false;
    }
    if (const std::optional<QString> encoded = encodedBodyMessage(*reply)) {
        failWith(*encoded);
        return false;
    }
    // Exactly the bytes asked for, of a file of the length the ranges were cut from.
    const auto range = parseContentRange(reply->rawHeader(QByteArrayLiteral("Content-Range")));
    const std::optional<qint64> length = contentLength(*reply);
    if (!range || range->first != part.next || range->last != part.end - 1 || range->total != source.fileSize ||
        (length && *length != part.end - part.next)) {
        failWith(wrongRangeMessage);
        return false;
    }
    replyIsBody = true;
    return true;
}

void RangeFetch::onReadyRead()
{
    idleTimer.start(idleLimitMs);
    if (!headersRead && !readHeaders())
        return;
    if (!replyIsBody) {
        reply->readAll();   // a redirect's or an error's body is not the file
        return;
    }
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    if (chunk.size() > part.end - part.next) {
        failWith(wrongRangeMessage);
        return;
    }
    if (const int error = writeAllAt(fd, chunk, part.next); error != 0) {
        // A full disk or a failing one: another try would fail the same way.
        retried = true;
        failWith(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    part.next += chunk.size();
    Q_EMIT advanced(chunk.size());
}

void RangeFetch::onReplyFinished()
{
    if (!headersRead && !readHeaders())
        return;
    if (isRedirect(*reply)) {
        followRedirect();
        return;
    }
    if (replyIsBody) {
        const QPointer<RangeFetch> self(this);
        while (reply && reply->bytesAvailable() > 0 && !stopped) {
            onReadyRead();
            if (!self)
                return;
        }
        if (stopped || !reply)
            return;
        // A body shorter than the range is a cut connection, whatever the network layer calls it.
        if (!part.isDone()) {
            failWith(cutBodyMessage);
            return;
        }
        stop();
        Q_EMIT completed();
        return;
    }
    fail(outcomeWithoutFile(*reply));
}

void RangeFetch::followRedirect()
{
    const QUrl target = requestUrl.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    if (++redirectCount > maxRedirects) {
        failWith(tooManyRedirectsMessage);
        return;
    }
    send(target);
}

void RangeFetch::failWith(const QString& message)
{
    fail(failureOutcome(message));
}

// The first failure tries the rest of the range once more from the file's own address; the second
// ends the range.
void RangeFetch::fail(TransferOutcome outcome)
{
    if (stopped)
        return;
    if (!retried) {
        retried = true;
        redirectCount = 0;
        send(source.retryUrl);
        return;
    }
    stop();
    Q_EMIT failed(outcome);
}
