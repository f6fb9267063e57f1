/*
 * Answers HTTP requests from a table of handlers while the test's own thread may be blocked. The
 * first listen creates a worker on the server thread, and that worker owns the sockets: it
 * collects a request, logs it, asks the matching handler for a response and writes it out, whole
 * or in timed chunks, before closing. Calls from the test reach the worker through blocking queued
 * calls, so listen must come before refusing or accepting connections again. Routes, fallback and
 * log are shared under one mutex; the two counters are atomic.
 */
#include "support/TestHttpServer.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>

#include <utility>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Keeps the status line well formed for codes not listed, for example "418 Status".
    default:
        return "Status";
    }
}

// The stored name is lower-cased for the comparison, the argument is not, so callers must pass it
// in lower case.
bool hasHeader(const TestResponse& response, const QByteArray& lowerName)
{
    for (const auto& header : response.headers) {
        if (header.first.toLower() == lowerName)
            return true;
    }
    return false;
}

}   // namespace

TestResponse TestResponse::json(const QByteArray& body, int status)
{
    return text(body, status, "application/json");
}

TestResponse TestResponse::text(const QByteArray& body, int status, const QByteArray& type)
{
    TestResponse response;
    response.status = status;
    response.body = body;
    response.withHeader("Content-Type", type);
    return response;
}

TestResponse TestResponse::redirect(const QByteArray& location, int status)
{
    TestResponse response;
    response.status = status;
    response.withHeader("Location", location);
    return response;
}

TestResponse TestResponse::file(const QByteArray& content, const TestRequest& request, const QByteArray& etag)
{
    TestResponse response;
    if (!etag.isEmpty())
        response.withHeader("ETag", etag);
    response.withHeader("Accept-Ranges", QByteArray("bytes"));
    response.withHeader("Content-Type", QByteArray("application/octet-stream"));

    // Matches a single range with a start. A suffix range such as "bytes=-500" or a list of ranges
    // does not match and gets the whole content with 200.
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto match = rangePattern.match(QString::fromLatin1(request.header("range")));
    const QByteArray ifRange = request.header("if-range");
    // An If-Range that differs from the etag means the client holds part of another version, so it
    // gets the full body instead of a range.
    const bool rangeApplies = match.hasMatch() && (ifRange.isEmpty() || ifRange == etag);
    if (!rangeApplies) {
        response.body = content;
        return response;
    }
    const qint64 start = match.captured(1).toLongLong();
    // The end is inclusive and clamped to the content. For 10 bytes, "bytes=4-" and "bytes=4-100"
    // both give last = 9, a body of 9 - 4 + 1 = 6 bytes and "bytes 4-9/10".
    const qint64 last = match.captured(2).isEmpty()
                            ? content.size() - 1
                            : std::min<qint64>(match.captured(2).toLongLong(), content.size() - 1);
    if (start >= content.size() || last < start) {
        response.status = 416;
        response.withHeader("Content-Range", QByteArray("bytes */" + QByteArray::number(content.size())));
        return response;
    }
    response.status = 206;
    response.withHeader("Content-Range",
                        QByteArray("bytes " + QByteArray::number(start) + "-" + QByteArray::number(last) + "/" +
                                   QByteArray::number(content.size())));
    response.body = content.mid(start, last - start + 1);
    return response;
}

// Lives on the server thread: owns the listening socket and every connection.
class TestHttpServer::Worker : public QObject {
public:
    explicit Worker(TestHttpServer* server) : owner(server) {}

    // Must run on the server thread, so that the listener and its sockets belong to that thread's
    // event loop. The bound port is written only on success.
    bool listen(quint16 port, quint16* bound)
    {
        listener = new QTcpServer(this);
        if (!listener->listen(QHostAddress::LocalHost, port))
            return false;
        *bound = listener->serverPort();
        QObject::connect(listener, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained.
            while (QTcpSocket* socket = listener->nextPendingConnection()) {
                socket->setParent(this);
                owner->connectionCount.ref();
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // The count falls when the socket object is destroyed, which is a little after the
                // disconnect because of deleteLater.
                QObject::connect(socket, &QObject::destroyed, this, [this] { owner->connectionCount.deref(); });
            }
        });
        return true;
    }

    // The listener is closed but not deleted, so its newConnection handler still works after
    // listenAgain.
    void stopListening() { listener->close(); }
    bool listenAgain(quint16 port) { return listener->listen(QHostAddress::LocalHost, port); }

    // Aborting also ends stalled and half-sent answers, which would otherwise stay open. The chunk
    // timers are deleted so that none fires afterwards.
    void shutdown()
    {
        if (listener)
            listener->close();
        const auto sockets = findChildren<QTcpSocket*>();
        for (QTcpSocket* socket : sockets)
            socket->abort();
        qDeleteAll(findChildren<QTimer*>());
    }

private:
    // Runs for each arrival of bytes and starts again from the collected buffer until head and
    // body are complete; until then the bytes wait in pending.
    void readFrom(QTcpSocket* socket)
    {
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);

        TestRequest request;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed removes.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        // The target is only a path and query, so a scheme and host are put in front to let QUrl
        // split and decode it.
        const QUrl url(QStringLiteral("http://127.0.0.1") + QString::fromUtf8(request.target));
        request.path = url.path(QUrl::FullyDecoded);
        request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        // A body announced by Content-Length is waited for whole.
        const qsizetype bodyLength = request.header("content-length").toLongLong();
        // The 4 is the blank line after the head. With end at 60 and a Content-Length of 5, the
        // request is complete at 69 bytes; without that header the length is 0.
        if (buffer.size() < end + 4 + bodyLength)
            return;
        request.body = buffer.mid(end + 4, bodyLength);
        // buffer refers to this entry and must not be used from here on.
        pending.remove(socket);
        // One request per connection: whatever the client sends later is not read as another
        // request.
        QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        // Logged before the answer is made, so a client that has its answer can already find the
        // request in the log.
        owner->record(request);
        send(socket, owner->respond(request));
    }

    void send(QTcpSocket* socket, const TestResponse& response)
    {
        if (response.stall)
            return;   // keep the connection open and silent until the server stops
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(response.status) + " " + reasonPhrase(response.status) + "\r\n";
        for (const auto& header : response.headers)
            head += header.first + ": " + header.second + "\r\n";
        // The announced length comes from the uncut body. With 1000 body bytes and cutAfter 300,
        // the client is promised 1000 and receives 300, which is how it notices the cut. A
        // Content-Length among the response's own headers takes precedence.
        if (!hasHeader(response, "content-length") && response.contentLength.value_or(0) >= 0)
            head +=
                "Content-Length: " + QByteArray::number(response.contentLength.value_or(response.body.size())) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);

        QByteArray body = response.body;
        // A cutAfter at or beyond the body size is no cut, and then reset has no effect either.
        const bool cut = response.cutAfter >= 0 && response.cutAfter < body.size();
        if (cut)
            body.truncate(response.cutAfter);

        const bool reset = cut && response.reset;
        if (response.chunkSize <= 0 || body.isEmpty()) {
            socket->write(body);
            // Counts bytes as they are handed to the socket, whether or not the client ever reads
            // them.
            owner->sentBodyBytes.fetchAndAddOrdered(body.size());
            finish(socket, reset);
            return;
        }
        // A slow server: one chunk per tick until the body (or the cut) is sent or the client leaves.
        auto* timer = new QTimer(socket);
        timer->setInterval(response.chunkIntervalMs);
        // Shared between ticks: the lambda's own captures are constant, but what the pointer
        // refers to can advance.
        auto offset = std::make_shared<qint64>(0);
        // The first chunk leaves after one interval, not at once. A 10-byte body with chunkSize 4
        // goes out as 4, 4 and 2 bytes, and the third tick also finishes the connection. The timer
        // is a child of the socket and goes with it.
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, body, offset, response, reset] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            const QByteArray chunk = body.mid(*offset, response.chunkSize);
            socket->write(chunk);
            owner->sentBodyBytes.fetchAndAddOrdered(chunk.size());
            *offset += chunk.size();
            if (*offset >= body.size()) {
                timer->stop();
                finish(socket, reset);
            }
        });
        timer->start();
    }

    // Closes the connection once everything written is sent. A cut body ends the same way, in its
    // middle: gracefully, since a reset would make the client's system drop bytes it has not read
    // yet, and the client would see a cut at a point the test did not choose.
    // A reset (asked for) is sent once the bytes before it have left: linger with a zero timeout makes
    // the close an RST.
    static void finish(QTcpSocket* socket, bool reset = false)
    {
        if (!reset) {
            socket->disconnectFromHost();
            return;
        }
        // abort discards what Qt still buffers, so the bytes are pushed out first, waiting at most
        // a second.
        socket->flush();
        socket->waitForBytesWritten(1000);
        const struct linger abortive {
            1, 0
        };
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        socket->abort();
    }

    TestHttpServer* owner;
    QTcpServer* listener = nullptr;
    QHash<QTcpSocket*, QByteArray> pending;
};

TestHttpServer::TestHttpServer()
{
    thread.setObjectName(QStringLiteral("TestHttpServer"));
    thread.start();
}

TestHttpServer::~TestHttpServer()
{
    // Sockets and timers have to be deleted on the thread they live in. The call blocks, so the
    // worker is gone before the thread is told to quit; without a listen there is no worker and
    // only the thread ends.
    if (worker) {
        QMetaObject::invokeMethod(
            worker,
            [this] {
                worker->shutdown();
                delete worker;
            },
            Qt::BlockingQueuedConnection);
        worker = nullptr;
    }
    thread.quit();
    thread.wait();
}

bool TestHttpServer::listen(quint16 port)
{
    if (!worker) {
        // Built on the calling thread and moved while it still has no children; the listener is
        // created later on the server thread.
        worker = new Worker(this);
        worker->moveToThread(&thread);
    }
    bool listening = false;
    quint16 bound = 0;
    // Capturing locals by reference is sound because the call returns only after the lambda has
    // run. Called from the server thread itself, for instance in a handler, it would deadlock.
    QMetaObject::invokeMethod(
        worker, [&] { listening = worker->listen(port, &bound); }, Qt::BlockingQueuedConnection);
    boundPort = bound;
    return listening;
}

quint16 TestHttpServer::port() const
{
    return boundPort;
}

QUrl TestHttpServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(boundPort).arg(pathAndQuery));
}

void TestHttpServer::route(const QString& path, Handler handler)
{
    QMutexLocker lock(&mutex);
    // A second route for the same path replaces the first, and the lock allows this while the
    // server runs.
    routes.insert(path, std::move(handler));
}

void TestHttpServer::routeJson(const QString& path, const QByteArray& body, int status)
{
    route(path, [body, status](const TestRequest&) { return TestResponse::json(body, status); });
}

void TestHttpServer::setFallback(Handler handler)
{
    QMutexLocker lock(&mutex);
    fallback = std::move(handler);
}

QStringList TestHttpServer::requestLog() const
{
    QMutexLocker lock(&mutex);
    QStringList lines;
    for (const auto& request : log)
        lines.append(QString::fromLatin1(request.method + ' ' + request.target));
    return lines;
}

QList<TestRequest> TestHttpServer::requests() const
{
    QMutexLocker lock(&mutex);
    return log;
}

void TestHttpServer::clearLog()
{
    QMutexLocker lock(&mutex);
    log.clear();
    // Resets the byte count with the log; open connections are still counted.
    sentBodyBytes.storeRelease(0);
}

void TestHttpServer::refuseConnections()
{
    QMetaObject::invokeMethod(
        worker, [this] { worker->stopListening(); }, Qt::BlockingQueuedConnection);
}

bool TestHttpServer::acceptConnections()
{
    bool listening = false;
    QMetaObject::invokeMethod(
        worker, [&] { listening = worker->listenAgain(boundPort); }, Qt::BlockingQueuedConnection);
    return listening;
}

TestResponse TestHttpServer::respond(const TestRequest& request)
{
    Handler handler;
    {
        // The handler is copied under the lock and called outside it, so it may itself add routes
        // or read the log without locking the mutex twice.
        QMutexLocker lock(&mutex);
        handler = routes.value(request.path, fallback);
    }
    if (!handler)
        return TestResponse::text("Not Found", 404);
    return handler(request);
}

void TestHttpServer::record(const TestRequest& request)
{
    QMutexLocker lock(&mutex);
    log.append(request);
}
