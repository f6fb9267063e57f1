#include "hub/HuggingFaceAPI.h"

#include "EndpointVariable.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHttpServer.h"

#include <QFile>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

std::optional<DetailOutcome> awaitDetail()
{
    std::optional<DetailOutcome> outcome;
    ModelDetailCall* call = HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/Corvid-8B"));
    QObject::connect(call, &ModelDetailCall::finished, call,
                     [&outcome](const DetailOutcome& result) { outcome = result; });
    if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 8000))
        call->cancel();
    return outcome;
}

// A server on the loopback interface that answers every request's head with answer, as a proxy
// refusing to carry it does.
class RefusingProxy : public QObject {
public:
    explicit RefusingProxy(QByteArray answerBytes) : answer(std::move(answerBytes))
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = server.nextPendingConnection()) {
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] {
                    received += peer->readAll();
                    if (received.contains("\r\n\r\n"))
                        peer->write(answer);
                });
            }
        });
        server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return server.serverPort(); }
    QByteArray received;

private:
    QTcpServer server;
    QByteArray answer;
};

}   // namespace

// The hub calls on the program's HTTP client: an answer is kept in memory only up to a bound, and a
// route that refuses (a proxy, a certificate) says why instead of only that the hub was not reached.
class TestHubTransport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy)); }

    void answerBeyondTheBoundIsRefused()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // Valid JSON of a detail, padded past what any answer of the hub holds.
        const QByteArray padded =
            "{\"id\":\"acme/Corvid-8B\",\"sha\":\"abc\",\"pad\":\"" + QByteArray(40 * 1024 * 1024, 'x') + "\"}";
        server.routeJson(QStringLiteral("/api/models/acme/Corvid-8B"), padded);
        const EndpointVariable endpoint(server.url(QString()).toEncoded());

        const std::optional<DetailOutcome> outcome = awaitDetail();
        QVERIFY(outcome);
        QVERIFY(!*outcome);
        QCOMPARE(int(outcome->error().kind), int(APIError::Kind::decoding));
        QVERIFY2(outcome->error().detail.contains(QStringLiteral("larger than 32 MiB")),
                 qPrintable(outcome->error().detail));
    }

    void proxyRefusalSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("endpoint");
        QTest::addColumn<QString>("description");
        QTest::newRow("http asked of the proxy")
            << QByteArray("http://hub.example")
            << QStringLiteral("Couldn't reach HuggingFace. The proxy refused to ask hub.example: it asks for a user "
                              "name and password (HTTP 407).");
        QTest::newRow("https tunnelled through the proxy")
            << QByteArray("https://hub.example")
            << QStringLiteral("Couldn't reach HuggingFace. The proxy refused to connect to hub.example: it asks for a "
                              "user name and password (HTTP 407).");
    }
    void proxyRefusalSaysWhy()
    {
        QFETCH(QByteArray, endpoint);
        QFETCH(QString, description);
        RefusingProxy proxy("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                            "Content-Length: 0\r\n\r\n");
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        const EndpointVariable scoped(endpoint);

        const std::optional<DetailOutcome> outcome = awaitDetail();
        QVERIFY(outcome);
        QVERIFY(!*outcome);
        QCOMPARE(int(outcome->error().kind), int(APIError::Kind::network));
        QCOMPARE(outcome->error().description(), description);
    }

    void untrustedCertificateSaysWhy()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("No TLS backend is available to Qt here, so https cannot be tried.");
        QFile certificateFile(QStringLiteral(LARKSPAN_TLS_FIXTURES "/localhost.crt"));
        QFile keyFile(QStringLiteral(LARKSPAN_TLS_FIXTURES "/localhost.key"));
        QVERIFY(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(certificateFile.readAll(), QSsl::Pem));
        configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));
        QSslServer server;
        server.setSslConfiguration(configuration);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const EndpointVariable endpoint(QByteArray("https://localhost:") + QByteArray::number(server.serverPort()));

        const std::optional<DetailOutcome> outcome = awaitDetail();
        QVERIFY(outcome);
        QVERIFY(!*outcome);
        QCOMPARE(int(outcome->error().kind), int(APIError::Kind::network));
        const QString prefix =
            QStringLiteral("Couldn't reach HuggingFace. The certificate of localhost is not trusted: ");
        QVERIFY2(outcome->error().description().startsWith(prefix), qPrintable(outcome->error().description()));
        QVERIFY(outcome->error().description().size() > prefix.size() + 5);
    }
};

QTEST_GUILESS_MAIN(TestHubTransport)
#include "test_hub_transport.moc"
