#include "download/HttpGet.h"

#include "download/TransferHttp.h"

#include "hub/HubToken.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

QNetworkRequest fileRequest(const QUrl& target, const QByteArray& rangeHeader, const QByteArray& validator)
{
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
    if (!rangeHeader.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Range"), rangeHeader);
    if (!validator.isEmpty())
        request.setRawHeader(QByteArrayLiteral("If-Range"), validator);
    // Every hop is a request of its own: the token goes to the hub's origin and never on to the file
    // server a redirect names.
    authorizeForHub(request);
    return request;
}

// True when the answer is a redirect that names where to go.
bool isRedirect(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 300 && status.toInt() <= 399 &&
           reply.attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
}

// The outcome of a final answer that is not the file: its status outside 200–299, else the network's
// error, else no HTTP answer at all.
TransferOutcome outcomeWithoutFile(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        TransferOutcome outcome;
        outcome.kind = TransferOutcome::Kind::httpStatus;
        outcome.statusCode = status.toInt();
        // A busy or failing server, or a request it timed out: not a refusal of the file.
        outcome.retryable = outcome.statusCode == 408 || outcome.statusCode == 429 || outcome.statusCode >= 500;
        const QByteArray range = reply.rawHeader(QByteArrayLiteral("Content-Range")).trimmed();
        if (outcome.statusCode == 416 && range.startsWith("bytes */"))
            outcome.unsatisfiedLength = parseCount(range.mid(8));
        if (outcome.retryable)
            outcome.retryAfterMs = retryAfterMilliseconds(reply.rawHeader(QByteArrayLiteral("Retry-After")),
                                                          QDateTime::currentDateTimeUtc());
        return outcome;
    }
    // No answer at all: refused, reset, unreachable, a failed handshake. The network may come back.
    if (reply.error() != QNetworkReply::NoError)
        return lostConnectionOutcome(reply.errorString());
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::notHttp;
    return outcome;
}

}   // namespace

HttpGet::HttpGet(QNetworkAccessManager& networkManager, qint64 bufferBytes, int idleMs, QObject* parent)
    : QObject(parent), network(networkManager), bufferSize(bufferBytes), idleLimitMs(idleMs)
{
    idleTimer.setSingleShot(true);
    connect(&idleTimer, &QTimer::timeout, this, [this] { fail(lostConnectionOutcome(timedOutMessage)); });
}

HttpGet::~HttpGet()
{
    dropReply();
}

void HttpGet::send(const QUrl& target, const QByteArray& rangeHeader, const QByteArray& validator)
{
    stop();
    range = rangeHeader;
    ifRange = validator;
    redirectCount = 0;
    if (!isHttpUrl(target)) {
        QTimer::singleShot(0, this, [this, sentChain = chain] {
            if (chain == sentChain)
                fail(failureOutcome(badRedirectMessage));
        });
        return;
    }
    sendHop(target);
}

void HttpGet::stop()
{
    ++chain;
    idleTimer.stop();
    dropReply();
}

void HttpGet::sendHop(const QUrl& target)
{
    dropReply();
    requestUrl = target;
    statusRead = false;
    replyIsBody = false;
    QNetworkReply* sent = network.get(fileRequest(target, range, ifRange));
    sent->setReadBufferSize(bufferSize);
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

void HttpGet::dropReply()
{
    if (!reply)
        return;
    QNetworkReply* old = reply;
    reply = nullptr;
    disconnect(old, nullptr, this, nullptr);
    old->abort();
    old->deleteLater();
}

bool HttpGet::readStatus()
{
    statusRead = true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299)
        return true;
    replyIsBody = true;
    QNetworkReply* const current = reply;
    const QPointer<HttpGet> self(this);
    Q_EMIT answered(current);
    return self && reply == current;
}

bool HttpGet::readBody()
{
    if (!replyIsBody) {
        reply->readAll();   // a redirect's or an error's body is not the file
        return true;
    }
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return true;
    QNetworkReply* const current = reply;
    const QPointer<HttpGet> self(this);
    Q_EMIT bodyData(chunk);
    return self && reply == current;
}

void HttpGet::onReadyRead()
{
    idleTimer.start(idleLimitMs);
    if (!statusRead && !readStatus())
        return;
    readBody();
}

void HttpGet::onReplyFinished()
{
    if (!statusRead && !readStatus())
        return;
    if (isRedirect(*reply)) {
        followRedirect();
        return;
    }
    if (!replyIsBody) {
        fail(outcomeWithoutFile(*reply));
        return;
    }
    // Whatever is still buffered belongs to the body.
    while (reply && reply->bytesAvailable() > 0) {
        if (!readBody())
            return;
    }
    if (!reply)
        return;
    idleTimer.stop();
    Q_EMIT bodyEnded(reply);
}

void HttpGet::followRedirect()
{
    QNetworkReply* const current = reply;
    const QPointer<HttpGet> self(this);
    Q_EMIT redirectAnswered(current);
    if (!self || reply != current)
        return;
    // A relative Location is only available as the redirection target, resolved here.
    const QUrl target = requestUrl.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    if (++redirectCount > maxRedirects) {
        fail(failureOutcome(tooManyRedirectsMessage));
        return;
    }
    if (!isHttpUrl(target)) {
        fail(failureOutcome(badRedirectMessage));
        return;
    }
    sendHop(target);
}

void HttpGet::fail(const TransferOutcome& outcome)
{
    stop();
    Q_EMIT failed(outcome);
}
