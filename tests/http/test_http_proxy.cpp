#include "http/HttpConnectionPool.h"
#include "http/HttpGet.h"

#include <QElapsedTimer>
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

    // A proxy that will not open the tunnel says so at once, with its reason, and is not taken for a
    // lost connection to try again; one that answers endlessly is not read past a head's bound.
    void tunnelRefusalsSayWhy_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("407") << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
                             << int(HttpError::Kind::proxy)
                             << QStringLiteral("The proxy refused to connect to files.example: it asks for a user name "
                                               "and password (HTTP 407).");
        QTest::newRow("502") << QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                             << int(HttpError::Kind::proxy)
                             << QStringLiteral("The proxy refused to connect to files.example: HTTP 502.");
        QTest::newRow("endless head") << "HTTP/1.1 200 Connection established\r\n" + QByteArray(8 * 1024 * 1024, 'x')
                                      << int(HttpError::Kind::protocol)
                                      << QStringLiteral("The proxy sent an answer that is not HTTP.");
    }
    void tunnelRefusalsSayWhy()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, kind);
        QFETCH(QString, message);
        RecordingProxy proxy(answer);
        QVERIFY(proxy.listen());
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        HttpConnectionPool pool;
        HttpPolicy policy = webPolicy();
        policy.idleMs = 20000;
        HttpGet get(pool, policy);
        std::optional<HttpFailure> failure;
        connect(&get, &HttpGet::failed, this, [&failure](const HttpFailure& outcome) { failure = outcome; });

        QElapsedTimer clock;
        clock.start();
        get.send(QUrl(QStringLiteral("https://files.example/blobs/x")));

        QTRY_VERIFY_WITH_TIMEOUT(failure, 10000);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!failure->answer);
        QCOMPARE(int(failure->error.kind), kind);
        QCOMPARE(failure->error.message, message);
        QVERIFY(!failure->error.isTransient() || kind == int(HttpError::Kind::protocol));
    }

    // A redirect from a server elsewhere to this machine is not followed: a service listening on a
    // loopback port would get the request. (Asked through the proxy, as a host elsewhere is.)
    void redirectToThisMachineIsRefused()
    {
        QTcpServer localService;
        QVERIFY(localService.listen(QHostAddress::LocalHost));
        int contacted = 0;
        connect(&localService, &QTcpServer::newConnection, this, [&contacted] { ++contacted; });
        RecordingProxy proxy(
            "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + QByteArray::number(localService.serverPort()) +
            "/api/delete?name=x\r\nContent-Length: 0\r\n\r\n");
        QVERIFY(proxy.listen());
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        HttpConnectionPool pool;
        HttpGet get(pool, webPolicy());
        std::optional<HttpFailure> failure;
        connect(&get, &HttpGet::failed, this, [&failure](const HttpFailure& outcome) { failure = outcome; });

        get.send(QUrl(QStringLiteral("http://files.example/blobs/x")));

        QTRY_VERIFY(failure);
        QCOMPARE(failure->error.kind, HttpError::Kind::redirect);
        QTest::qWait(100);
        QCOMPARE(contacted, 0);
    }

    // Where each policy lets a redirect go.
    void redirectRules_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("followed");

        const int none = int(HttpPolicy::Redirects::none);
        const int same = int(HttpPolicy::Redirects::sameOrigin);
        const int web = int(HttpPolicy::Redirects::web);
        const QString hub = QStringLiteral("https://hub.example/api/models/a");
        QTest::newRow("none, same origin")
            << none << hub << QStringLiteral("https://hub.example/api/models/b") << false;
        QTest::newRow("same origin") << same << hub << QStringLiteral("https://hub.example/api/models/b") << true;
        QTest::newRow("same origin, default port named")
            << same << hub << QStringLiteral("https://hub.example:443/x") << true;
        QTest::newRow("same origin, other port")
            << same << hub << QStringLiteral("https://hub.example:8443/x") << false;
        QTest::newRow("same origin, other scheme") << same << hub << QStringLiteral("http://hub.example/x") << false;
        QTest::newRow("same origin, other host") << same << hub << QStringLiteral("https://cdn.example/x") << false;
        QTest::newRow("web, a CDN") << web << hub << QStringLiteral("https://cdn.example/blob") << true;
        QTest::newRow("web, plain http") << web << hub << QStringLiteral("http://cdn.example/blob") << true;
        QTest::newRow("web, another scheme") << web << hub << QStringLiteral("file:///etc/passwd") << false;
        for (const char* local :
             {"http://127.0.0.1:11434/api/delete", "http://127.8.9.1/", "http://localhost:1234/",
              "http://app.localhost/", "http://[::1]:8080/", "http://[::ffff:127.0.0.1]/",
              "http://169.254.169.254/latest/meta-data", "http://[fe80::1]/", "http://0.0.0.0:80/", "http://[::]/"}) {
            QTest::addRow("web, to %s", local) << web << hub << QString::fromLatin1(local) << false;
        }
        QTest::newRow("web, from this machine to this machine") << web << QStringLiteral("http://127.0.0.1:8080/api")
                                                                << QStringLiteral("http://127.0.0.1:9090/cdn") << true;
        QTest::newRow("web, a name that only starts like localhost")
            << web << hub << QStringLiteral("https://localhost.example/") << true;
    }
    void redirectRules()
    {
        QFETCH(int, rule);
        QFETCH(QString, start);
        QFETCH(QString, target);
        QFETCH(bool, followed);
        HttpPolicy policy;
        policy.redirects = HttpPolicy::Redirects(rule);
        QCOMPARE(!policy.refusedRedirect(QUrl(start), QUrl(target)).has_value(), followed);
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
