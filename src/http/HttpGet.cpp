#include "http/HttpGet.h"

#include "http/HttpConnection.h"
#include "http/HttpConnectionPool.h"

#include <utility>

namespace {

// True when the answer is a redirect that names where to go.
bool isRedirect(const HttpHead& head)
{
    const int status = head.status;
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
           !head.value("Location").isEmpty();
}

}   // namespace

HttpGet::HttpGet(HttpConnectionPool& connections, HttpPolicy policy, QObject* parent)
    : QObject(parent), pool(&connections), rules(std::move(policy))
{
    idleTimer.setSingleShot(true);
    wholeTimer.setSingleShot(true);
    connect(&idleTimer, &QTimer::timeout, this, &HttpGet::onIdleTimer);
    connect(&wholeTimer, &QTimer::timeout, this, [this] { failWith(HttpError::Kind::timedOut, httpTimedOutMessage); });
}

HttpGet::~HttpGet()
{
    dropConnection();
}

void HttpGet::send(const QUrl& target, const Fields& fields, const QByteArray& method, const QByteArray& body)
{
    stop();
    fieldLines.clear();
    for (const auto& [name, value] : fields)
        fieldLines += fieldLine(name, value);
    requestMethod = method;
    requestBody = body;
    redirectCount = 0;
    chainStart = target;
    if (!isHttpUrl(target) || !pool) {
        QTimer::singleShot(0, this, [this, sentChain = chain] {
            if (chain == sentChain)
                failWith(HttpError::Kind::badAddress,
                         QStringLiteral("The address is not one that can be asked over HTTP."));
        });
        return;
    }
    if (rules.wholeMs > 0)
        wholeTimer.start(rules.wholeMs);
    sendHop(target);
}

void HttpGet::stop()
{
    ++chain;
    idleTimer.stop();
    wholeTimer.stop();
    dropConnection();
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
    lastActivity.start();
    if (rules.idleMs > 0)
        idleTimer.start(rules.idleMs);
    QByteArray pathAndQuery = target.path(QUrl::FullyEncoded).toLatin1();
    if (pathAndQuery.isEmpty())
        pathAndQuery = "/";
    if (target.hasQuery())
        pathAndQuery += '?' + target.query(QUrl::FullyEncoded).toLatin1();
    opened->send(requestMethod, pathAndQuery, rules.fieldLinesFor(target) + fieldLines, requestBody,
                 rules.readBufferBytes);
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

bool HttpGet::isFinal(const HttpHead& head) const
{
    if (head.status >= 200 && head.status <= 299)
        return true;
    if (!rules.deliversEveryStatus)
        return false;
    // A redirect this use may not follow is its answer when it follows none.
    return !isRedirect(head) || rules.redirects == HttpPolicy::Redirects::none;
}

void HttpGet::noteActivity()
{
    // Timers are not restarted for every piece of a body, which for small pieces cost more than the
    // piece: the timer looks at the last activity when it fires.
    lastActivity.start();
}

void HttpGet::onIdleTimer()
{
    const qint64 quiet = lastActivity.isValid() ? lastActivity.elapsed() : rules.idleMs;
    if (quiet < rules.idleMs) {
        idleTimer.start(int(rules.idleMs - quiet));
        return;
    }
    failWith(HttpError::Kind::timedOut, httpTimedOutMessage);
}

void HttpGet::onHead(const HttpHead& head)
{
    noteActivity();
    answer = head;
    if (!isFinal(head))
        return;   // a redirect's or an error's body is not read; it is read off to keep the connection
    answerIsBody = true;
    Q_EMIT answered(head);
}

void HttpGet::onBody(const QByteArray& chunk)
{
    noteActivity();
    if (answerIsBody)
        Q_EMIT bodyData(chunk);
}

void HttpGet::onAnswerEnded()
{
    releaseConnection();
    if (!answerIsBody) {
        endWithoutBody();
        return;
    }
    idleTimer.stop();
    wholeTimer.stop();
    Q_EMIT bodyEnded(QString());
}

void HttpGet::onBroken(const HttpError& error, bool beforeAnswer)
{
    HttpConnection* const brokenConnection = connection;
    const bool keptOpenConnection = brokenConnection && brokenConnection->wasReused();
    dropConnection();
    if (beforeAnswer && keptOpenConnection && !resentOnNewConnection && error.kind == HttpError::Kind::network) {
        // The server closed a connection it had kept open just as the request went out: the request
        // never reached it, so it goes once more on a new connection.
        sendHop(requestUrl, true);
        return;
    }
    if (answerIsBody) {
        idleTimer.stop();
        wholeTimer.stop();
        Q_EMIT bodyEnded(error.message);
        return;
    }
    if (answer && error.kind == HttpError::Kind::network) {
        // The body of an answer that is not read was cut: the answer itself is known.
        endWithoutBody();
        return;
    }
    fail({std::nullopt, error});
}

void HttpGet::endWithoutBody()
{
    const HttpHead head = *answer;
    if (!isRedirect(head) || rules.redirects == HttpPolicy::Redirects::none) {
        fail({head, {}});
        return;
    }
    const quint64 current = chain;
    const QPointer<HttpGet> self(this);
    Q_EMIT redirectAnswered(head);
    if (!self || chain != current)
        return;
    // A relative Location is resolved against the address it answered.
    const QUrl target = requestUrl.resolved(QUrl::fromEncoded(head.value("Location")));
    if (++redirectCount > rules.maxRedirects) {
        failWith(HttpError::Kind::tooManyRedirects, httpTooManyRedirectsMessage);
        return;
    }
    if (const std::optional<QString> refused = rules.refusedRedirect(chainStart, target)) {
        failWith(HttpError::Kind::redirect, *refused);
        return;
    }
    sendHop(target);
}

void HttpGet::fail(const HttpFailure& failure)
{
    stop();
    Q_EMIT failed(failure);
}

void HttpGet::failWith(HttpError::Kind kind, const QString& message)
{
    fail({std::nullopt, {kind, message}});
}
