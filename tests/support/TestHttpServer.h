#pragma once

#include <QAtomicInt>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

// One request as the server received it.
struct TestRequest {
    QByteArray method;   // "GET"
    QByteArray target;   // path and query exactly as sent: "/api/models?limit=30"
    QString path;   // decoded path: "/api/models"
    QUrlQuery query;   // the query items in their order
    QMap<QByteArray, QByteArray> headers;   // names lower-cased: "range", "if-range", "accept"
    QByteArray body;   // as announced by Content-Length; empty without one
    QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
};

// What the server does with a request. The defaults give "200, empty body".
struct TestResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;   // sent as given, after the status line
    QByteArray body;
    std::optional<qint64>
        contentLength;   // the announced Content-Length; default: body.size(); < 0: none (the close ends the body)
    qint64 cutAfter = -1;   // >= 0: close the connection after this many body bytes
    bool reset = false;   // with cutAfter: reset the connection there (RST) instead of closing it
    bool stall = false;   // accept the request and never answer
    qint64 chunkSize = 0;   // > 0: send the body in chunks of this size …
    int chunkIntervalMs = 0;   // … one chunk every this many milliseconds (a slow server)

    TestResponse& withHeader(const QByteArray& name, const QByteArray& value)
    {
        headers.append(qMakePair(name, value));
        return *this;
    }

    static TestResponse json(const QByteArray& body, int status = 200);
    static TestResponse text(const QByteArray& body, int status = 200, const QByteArray& type = "text/plain");
    static TestResponse redirect(const QByteArray& location, int status = 302);
    // A file served the way a CDN serves it: 200 with the whole body, or, for a "Range: bytes=N-" or
    // "bytes=N-M" request (and an If-Range that matches etag or is absent), 206 with Content-Range; a
    // range past the end gives 416. etag is sent as given (quote it yourself) unless empty.
    static TestResponse file(const QByteArray& content, const TestRequest& request, const QByteArray& etag = {});
};

// A local HTTP/1.1 server for tests. It runs on its own thread, so it keeps answering while the
// test's thread is blocked (the loaded-model probe waits synchronously). Handlers are called on the
// server thread: they must only read data that the test does not change while the server runs.
// Each connection serves one request and is then closed ("Connection: close").
class TestHttpServer {
public:
    using Handler = std::function<TestResponse(const TestRequest&)>;

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one. Returns false when the port is taken.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;   // http://127.0.0.1:<port><path>

    // Exact path match (the decoded path, without the query). Unrouted paths answer 404.
    void route(const QString& path, Handler handler);
    void routeJson(const QString& path, const QByteArray& body, int status = 200);
    // Called for every request that matches no route (instead of the 404).
    void setFallback(Handler handler);

    // "GET /api/models?pipeline_tag=text-generation&limit=30", one line per request, in arrival order.
    QStringList requestLog() const;
    QList<TestRequest> requests() const;
    void clearLog();
    // Connections accepted and not yet closed by either side.
    int openConnections() const { return connectionCount.loadAcquire(); }
    // Body bytes handed to the connections since the server started (or since clearLog).
    qint64 bodyBytesSent() const { return sentBodyBytes.loadAcquire(); }
    // Closes the listening socket, so that connections are refused, until acceptConnections() listens
    // on the same port again (false when it cannot).
    void refuseConnections();
    bool acceptConnections();

private:
    class Worker;
    friend class Worker;
    TestResponse respond(const TestRequest& request);
    void record(const TestRequest& request);

    mutable QMutex mutex;
    QMap<QString, Handler> routes;
    Handler fallback;
    QList<TestRequest> log;
    QThread thread;
    Worker* worker = nullptr;
    quint16 boundPort = 0;
    QAtomicInt connectionCount;
    QAtomicInteger<qint64> sentBodyBytes;
};
