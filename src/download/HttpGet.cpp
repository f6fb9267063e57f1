#include "download/HttpGet.h"

#include "download/HttpConnection.h"
#include "download/HttpConnectionPool.h"
#include "download/TransferHttp.h"
#include "download/TransferRefusal.h"

#include "hub/HubToken.h"

#include <QDateTime>

#include <utility>

namespace {

// True when the answer is a redirect that names where to go.
bool isRedirect(const HttpHead& head)
{
    const int status = head.status;
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
           !head.value("Location").isEmpty();
}

// The outcome of a final answer that is not the file, by its status.
TransferOutcome outcomeWithoutFile(const HttpHead& head)
{
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::httpStatus;
    outcome.statusCode = head.status;
    // A busy or failing server, or a request it timed out: not a refusal of the file.
    outcome.retryable = outcome.statusCode == 408 || outcome.statusCode == 429 || outcome.statusCode >= 500;
    const QByteArray range = head.value("Content-Range");
    if (outcome.statusCode == 416 && range.startsWith("bytes */"))
        outcome.unsatisfiedLength = parseCount(range.mid(8));
    if (outcome.retryable)
        outcome.retryAfterMs = retryAfterMilliseconds(head.value("Retry-After"), QDateTime::currentDateTimeUtc());
    return outcome;
}

}   // namespace

HttpGet::HttpGet(HttpConnectionPool& connections, qint64 bufferBytes, int idleMs, QObject* parent)
    : QObject(parent), pool(&connections), bufferSize(bufferBytes), idleLimitMs(idleMs)
{
    idleTimer.setSingleShot(true);
    connect(&idleTimer, &QTimer::timeout, this, [this] { fail(lostConnectionOutcome(timedOutMessage)); });
}

HttpGet::~HttpGet()
{
    dropConnection();
}

void HttpGet::send(const QUrl& target, const QByteArray& rangeHeader, const QByteArray& validator)
{
    stop();
    range = rangeHeader;
    ifRange = validator;
    redirectCount = 0;
    if (!isHttpUrl(target) || !pool) {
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
    dropConnection();
}

QByteArray HttpGet::requestFields() const
{
    QByteArray text = "User-Agent: Larkspan\r\nAccept: */*\r\n"
                      // The bytes on disk must be the file's own bytes (they are hashed and resumed
                      // by offset), so no compression.
                      "Accept-Encoding: identity\r\n";
    const auto addField = [&text](const char* name, const QByteArray& value) {
        // A value from a damaged record is left out rather than allowed to add fields of its own.
        if (!value.isEmpty() && isFieldValue(value))
            text += name + QByteArrayLiteral(": ") + value + "\r\n";
    };
    addField("Range", range);
    addField("If-Range", ifRange);
    // Every hop is a request of its own: the token goes to the hub's origin and never on to the file
    // server a redirect names.
    addField("Authorization", authorization);
    return text;
}

void HttpGet::sendHop(const QUrl& target, bool newConnection)
{
    dropConnection();
    requestUrl = target;
    answer.reset();
    answerIsBody = false;
    resentOnNewConnection = newConnection;
    const HttpOrigin origin = HttpOrigin::of(target);
    HttpConnection* opened = newConnection ? pool->open(origin, this) : pool->take(origin, this);
    connection = opened;
    connect(opened, &HttpConnection::headArrived, this, &HttpGet::onHead);
    connect(opened, &HttpConnection::bodyArrived, this, &HttpGet::onBody);
    connect(opened, &HttpConnection::answerEnded, this, &HttpGet::onAnswerEnded);
    connect(opened, &HttpConnection::broken, this, &HttpGet::onBroken);
    idleTimer.start(idleLimitMs);
    QByteArray pathAndQuery = target.path(QUrl::FullyEncoded).toLatin1();
    if (pathAndQuery.isEmpty())
        pathAndQuery = "/";
    if (target.hasQuery())
        pathAndQuery += '?' + target.query(QUrl::FullyEncoded).toLatin1();
    authorization = hubAuthorizationFor(target).value_or(QByteArray());
    opened->send(pathAndQuery, requestFields(), bufferSize);
}

void HttpGet::dropConnection()
{
    if (!connection)
        return;
    HttpConnection* old = connection;
    connection = nullptr;
    disconnect(old, nullptr, this, nullptr);
    old->abort();
    old->deleteLater();
}

void HttpGet::releaseConnection()
{
    if (!connection || !pool) {
        dropConnection();
        return;
    }
    HttpConnection* done = std::exchange(connection, nullptr);
    disconnect(done, nullptr, this, nullptr);
    pool->giveBack(done);
}

void HttpGet::onHead(const HttpHead& head)
{
    idleTimer.start(idleLimitMs);
    answer = head;
    if (head.status < 200 || head.status > 299)
        return;   // a redirect's or an error's body is not the file; it is read to keep the connection
    answerIsBody = true;
    Q_EMIT answered(head);
}

void HttpGet::onBody(const QByteArray& chunk)
{
    idleTimer.start(idleLimitMs);
    if (answerIsBody)
        Q_EMIT bodyData(chunk);
}

void HttpGet::onAnswerEnded()
{
    releaseConnection();
    if (!answerIsBody) {
        endWithoutFile();
        return;
    }
    idleTimer.stop();
    Q_EMIT bodyEnded(QString());
}

void HttpGet::onBroken(const QString& message, bool beforeAnswer)
{
    HttpConnection* const brokenConnection = connection;
    const bool keptOpenConnection = brokenConnection && brokenConnection->wasReused();
    dropConnection();
    if (beforeAnswer && keptOpenConnection && !resentOnNewConnection) {
        // The server closed a connection it had kept open just as the request went out: the request
        // never reached it, so it goes once more on a new connection.
        sendHop(requestUrl, true);
        return;
    }
    if (answerIsBody) {
        idleTimer.stop();
        Q_EMIT bodyEnded(message);
        return;
    }
    if (answer) {
        endWithoutFile();
        return;
    }
    // No answer at all: refused, reset, unreachable, a failed handshake. The network may come back.
    fail(lostConnectionOutcome(message));
}

void HttpGet::endWithoutFile()
{
    const HttpHead head = *answer;
    if (!isRedirect(head)) {
        TransferOutcome outcome = outcomeWithoutFile(head);
        readHubRefusal(outcome, head.value("X-Error-Code"), head.value("X-Error-Message"), authorization);
        fail(outcome);
        return;
    }
    const quint64 current = chain;
    const QPointer<HttpGet> self(this);
    Q_EMIT redirectAnswered(head);
    if (!self || chain != current)
        return;
    // A relative Location is resolved against the address it answered.
    const QUrl target = requestUrl.resolved(QUrl::fromEncoded(head.value("Location")));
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
