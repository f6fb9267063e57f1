#include "http/HttpConnectionPool.h"
#include "http/HttpGet.h"

#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <optional>

namespace {

// A proxy on the loopback interface that records the head of the first request each connection sends
// and answers it with `answer` (nothing when empty: the connection is then closed).
class RecordingProxy : public QObject {
public:
    explicit RecordingProxy(QByteArray answerBytes) : answer(std::move(answerBytes))
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = server.nextPendingConnection()) {
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] {
                    received += peer->readAll();
                    if (!received.contains("\r\n\r\n"))
                        return;
                    if (answer.isEmpty())
                        peer->disconnectFromHost();
                    else
                        peer->write(answer);
                });
            }
        });
    }

    bool listen() { return server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return server.serverPort(); }
    // The request's head lines, without the blank line.
    QList<QByteArray> requestLines() const { return received.left(received.indexOf("\r\n\r\n")).split('\n'); }
    bool hasRequest() const { return received.contains("\r\n\r\n"); }

private:
    QTcpServer server;
    QByteArray answer;
    QByteArray received;
};

QByteArray trimmedLine(const QByteArray& line)
{
    return line.trimmed();
}

HttpPolicy webPolicy()
{
    HttpPolicy policy;
    policy.redirects = HttpPolicy::Redirects::web;
    policy.idleMs = 5000;
    return policy;
}

}   // namespace

// Requests go through the proxy the system or the application names, as Qt's own would:
// a plain http file is asked of an HTTP proxy by its absolute URL, with the proxy's credentials, and
// an https one is tunnelled (CONNECT) so the proxy never sees the request or the hub token.
class HttpProxyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy)); }

    void plainHttpIsAskedOfTheProxyByItsAbsoluteUrl()
    {
        RecordingProxy proxy("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nbytes");
        QVERIFY(proxy.listen());
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                         proxy.port(), QStringLiteral("ann"),
                                                         QStringLiteral("s3cret")));
        HttpConnectionPool pool;
        HttpGet get(pool, webPolicy());
        QByteArray body;
        connect(&get, &HttpGet::bodyData, this, [&body](const QByteArray& chunk) { body += chunk; });
        QSignalSpy ended(&get, &HttpGet::bodyEnded);
        QSignalSpy failed(&get, &HttpGet::failed);

        get.send(QUrl(QStringLiteral("http://files.example:8080/blobs/x?download=1")), {{"Range", "bytes=10-"}});

        QTRY_COMPARE(ended.size() + failed.size(), 1);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(ended.first().first().toString(), QString());
        QCOMPARE(body, QByteArray("bytes"));
        QList<QByteArray> lines = proxy.requestLines();
        std::transform(lines.begin(), lines.end(), lines.begin(), trimmedLine);
        QCOMPARE(lines.first(), QByteArray("GET http://files.example:8080/blobs/x?download=1 HTTP/1.1"));
        QVERIFY(lines.contains("Host: files.example:8080"));
        QVERIFY(lines.contains("Range: bytes=10-"));
        QVERIFY(lines.contains("Proxy-Authorization: Basic " + QByteArray("ann:s3cret").toBase64()));
    }

    void httpsIsTunnelledThroughTheProxy()
    {
        RecordingProxy proxy({});
        QVERIFY(proxy.listen());
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        HttpConnectionPool pool;
        HttpGet get(pool, webPolicy());
        std::optional<HttpFailure> failure;
        connect(&get, &HttpGet::failed, this, [&failure](const HttpFailure& outcome) { failure = outcome; });

        get.send(QUrl(QStringLiteral("https://files.example/blobs/x")));

        QTRY_VERIFY(proxy.hasRequest());
        QCOMPARE(proxy.requestLines().first().trimmed(), QByteArray("CONNECT files.example:443 HTTP/1.1"));
        // The proxy closed the tunnel without an answer: a lost connection, to be tried again.
        QTRY_VERIFY(failure);
        QVERIFY(!failure->answer);
        QCOMPARE(failure->error.kind, HttpError::Kind::network);
        QVERIFY(failure->error.isTransient());
    }

    void serversOnThisMachineAreReachedDirectly()
    {
        RecordingProxy proxy({});
        QVERIFY(proxy.listen());
        RecordingProxy server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        QVERIFY(server.listen());
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        HttpConnectionPool pool;
        HttpGet get(pool, webPolicy());
        QSignalSpy ended(&get, &HttpGet::bodyEnded);

        get.send(QUrl(QStringLiteral("http://127.0.0.1:%1/model.gguf").arg(server.port())));

        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(server.requestLines().first().trimmed(), QByteArray("GET /model.gguf HTTP/1.1"));
        QVERIFY(!proxy.hasRequest());
    }
};

QTEST_GUILESS_MAIN(HttpProxyTest)
#include "test_http_proxy.moc"
