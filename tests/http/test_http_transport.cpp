#include "http/HttpConnectionPool.h"
#include "http/HttpGet.h"
#include "http/HttpHead.h"

#include "support/ChunkedBody.h"
#include "support/HubRepoFixture.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <sys/socket.h>

namespace {

// A byte string literal with its embedded NUL bytes kept.
template <qsizetype size> QByteArray bytes(const char (&text)[size])
{
    return QByteArray(text, size - 1);
}

// What the scripted server sends for one request, and what it does with the connection afterwards.
struct Answer {
    enum class Then {
        keepOpen,
        close,   // a graceful close once the bytes are out
        reset,   // an abortive close (RST) once the bytes are out
    };
    QByteArray bytes;
    Then then = Then::keepOpen;
};

Answer keep(const QByteArray& text)
{
    return {text, Answer::Then::keepOpen};
}

Answer closing(const QByteArray& text)
{
    return {text, Answer::Then::close};
}

// The server closes the connection on the request without a byte of answer, as a server does that
// has just timed out a connection it kept open.
Answer dropped(Answer::Then how = Answer::Then::close)
{
    return {QByteArray(), how};
}

QByteArray ok(const QByteArray& body, const QByteArray& moreFields = {})
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + moreFields + "\r\n" +
           body;
}

// A raw HTTP server on 127.0.0.1 on the test's own thread: each request it reads (up to its blank
// line) gets the next answer of its script, across all connections, byte for byte as scripted, in one
// write or one byte per write. A request past the end of the script has its connection closed. It
// records the connections it accepted and every request's raw bytes.
class ScriptedServer {
public:
    explicit ScriptedServer(QList<Answer> script, bool bytewise = false,
                            std::unique_ptr<QTcpServer> listener = std::make_unique<QTcpServer>())
        : answers(std::move(script)), oneBytePerWrite(bytewise), server(std::move(listener))
    {
        // A TLS server has a connection to hand out only once its handshake is done, after newConnection.
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [this] { acceptAll(); });
        QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, server.get(), [this] { acceptAll(); });
        server->listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return server->serverPort(); }
    QUrl url(const QString& path, const QString& host = QStringLiteral("127.0.0.1"),
             const QString& scheme = QStringLiteral("http")) const
    {
        QUrl address;
        address.setScheme(scheme);
        address.setHost(host);
        address.setPort(port());
        address.setPath(path);
        return address;
    }
    int accepted() const { return int(peers.size()); }
    int closedCount() const
    {
        return int(std::count_if(peers.cbegin(), peers.cend(), [](const auto& peer) { return peer->closed; }));
    }
    bool isClosed(int connection) const { return connection < accepted() && peers.at(connection)->closed; }

    QList<QByteArray> requests;   // raw, blank line included, in the order they arrived

private:
    struct Peer {
        QPointer<QTcpSocket> socket;
        QByteArray received;
        QByteArray unsent;   // the answer's bytes still to write, one per tick, when writing bytewise
        Answer::Then then = Answer::Then::keepOpen;
        QTimer ticker;
        bool closed = false;
    };

    void acceptAll()
    {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            peers.push_back(std::make_unique<Peer>());
            Peer* peer = peers.back().get();
            peer->socket = socket;
            peer->ticker.setInterval(1);
            QObject::connect(&peer->ticker, &QTimer::timeout, socket, [this, peer] { writeNextByte(*peer); });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, peer] { onRequestBytes(*peer); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [peer] {
                peer->closed = true;
                peer->ticker.stop();
            });
            if (socket->bytesAvailable() > 0)
                onRequestBytes(*peer);
        }
    }

    void onRequestBytes(Peer& peer)
    {
        peer.received += peer.socket->readAll();
        while (peer.socket && !peer.closed) {
            const qsizetype end = peer.received.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            requests.append(peer.received.left(end + 4));
            peer.received.remove(0, end + 4);
            if (answers.isEmpty()) {
                finish(peer, Answer::Then::close);
                return;
            }
            const Answer answer = answers.takeFirst();
            peer.then = answer.then;
            if (oneBytePerWrite && !answer.bytes.isEmpty()) {
                peer.unsent = answer.bytes;
                peer.ticker.start();
                return;
            }
            peer.socket->write(answer.bytes);
            peer.socket->flush();
            finish(peer, answer.then);
        }
    }

    void writeNextByte(Peer& peer)
    {
        if (!peer.socket || peer.unsent.isEmpty()) {
            peer.ticker.stop();
            return;
        }
        peer.socket->write(peer.unsent.left(1));
        peer.socket->flush();
        peer.unsent.remove(0, 1);
        if (peer.unsent.isEmpty()) {
            peer.ticker.stop();
            finish(peer, peer.then);
        }
    }

    static void finish(Peer& peer, Answer::Then then)
    {
        if (then == Answer::Then::keepOpen || !peer.socket)
            return;
        if (then == Answer::Then::reset) {
            peer.socket->flush();
            // A zero linger timeout makes the close abortive: the peer gets a reset, not an end of stream.
            const struct linger abortive {
                1, 0
            };
            ::setsockopt(int(peer.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            peer.socket->abort();
            peer.closed = true;
            return;
        }
        peer.socket->disconnectFromHost();
    }

    QList<Answer> answers;
    const bool oneBytePerWrite;
    // Before the server, which goes first: its sockets report their close to their peer as they go.
    std::vector<std::unique_ptr<Peer>> peers;
    std::unique_ptr<QTcpServer> server;
};

// What one GET chain handed on, recorded from HttpGet's signals.
struct Fetch {
    QList<int> answered;   // the statuses of 2xx answers
    QList<int> redirects;
    QByteArray body;
    std::optional<QString> bodyEnd;   // bodyEnded's error: empty when the body came whole
    std::optional<HttpFailure> failure;
    int endings = 0;   // bodyEnded and failed together; a chain ends exactly once

    bool ended() const { return endings > 0; }
    bool succeeded() const { return endings == 1 && bodyEnd && bodyEnd->isEmpty() && !failure; }
    // The chain failed before any answer, as a lost connection that may be tried again.
    bool failedTransiently() const
    {
        return endings == 1 && failure && !failure->answer && failure->error.isTransient() && !bodyEnd;
    }
    QString failureMessage() const { return failure ? failure->error.message : QString(); }
};

constexpr int defaultIdleMs = 5000;
// A whole file's read buffer, and a range connection's smaller one.
constexpr qint64 readBufferSize = 1024 * 1024;
constexpr qint64 rangeReadBufferSize = 256 * 1024;

// The rules the transfers of a file follow: redirects on the web, the file's own bytes.
HttpPolicy filePolicy(int idleMs = defaultIdleMs, qint64 bufferBytes = readBufferSize)
{
    HttpPolicy policy;
    policy.redirects = HttpPolicy::Redirects::web;
    policy.fields = {{"Accept", "*/*"}, {"Accept-Encoding", "identity"}};
    policy.idleMs = idleMs;
    policy.readBufferBytes = bufferBytes;
    return policy;
}

HttpGet::Fields rangeFields(const QByteArray& range, const QByteArray& validator)
{
    return {{"Range", range}, {"If-Range", validator}};
}

// Keeps in result what get hands on.
void record(HttpGet& get, Fetch& result)
{
    QObject::connect(&get, &HttpGet::answered,
                     [&result](const HttpHead& head) { result.answered.append(head.status); });
    QObject::connect(&get, &HttpGet::redirectAnswered,
                     [&result](const HttpHead& head) { result.redirects.append(head.status); });
    QObject::connect(&get, &HttpGet::bodyData, [&result](const QByteArray& chunk) { result.body += chunk; });
    QObject::connect(&get, &HttpGet::bodyEnded, [&result](const QString& error) {
        result.bodyEnd = error;
        ++result.endings;
    });
    QObject::connect(&get, &HttpGet::failed, [&result](const HttpFailure& outcome) {
        result.failure = outcome;
        ++result.endings;
    });
}

// Waits until every one of results has ended, then a little longer for a second, wrong ending signal.
bool waitForEnds(const QList<const Fetch*>& results, int idleMs)
{
    const bool allEnded = QTest::qWaitFor(
        [&results] { return std::all_of(results.cbegin(), results.cend(), [](const Fetch* f) { return f->ended(); }); },
        idleMs + 5000);
    if (allEnded)
        QTest::qWait(20);
    return allEnded;
}

// Runs the GETs at once, each on an HttpGet of its own over pool, the way the transfers of a download
// do, and waits until every chain has ended.
QList<Fetch> fetchAll(HttpConnectionPool& pool, const QList<QUrl>& targets, const QByteArray& range = {},
                      const QByteArray& validator = {}, int idleMs = defaultIdleMs, qint64 bufferBytes = readBufferSize,
                      const HttpPolicy& base = filePolicy())
{
    QList<Fetch> results(targets.size());
    QList<const Fetch*> watched;
    std::vector<std::unique_ptr<HttpGet>> gets;
    for (qsizetype index = 0; index < targets.size(); ++index) {
        HttpPolicy policy = base;
        policy.idleMs = idleMs;
        policy.readBufferBytes = bufferBytes;
        auto get = std::make_unique<HttpGet>(pool, policy);
        record(*get, results[index]);
        watched.append(&results.at(index));
        get->send(targets.at(index), rangeFields(range, validator));
        gets.push_back(std::move(get));
    }
    waitForEnds(watched, idleMs);
    return results;
}

Fetch fetch(HttpConnectionPool& pool, const QUrl& target, const QByteArray& range = {},
            const QByteArray& validator = {}, int idleMs = defaultIdleMs, qint64 bufferBytes = readBufferSize)
{
    return fetchAll(pool, {target}, range, validator, idleMs, bufferBytes).constFirst();
}

Fetch fetchUnder(HttpConnectionPool& pool, const QUrl& target, const HttpPolicy& policy)
{
    return fetchAll(pool, {target}, {}, {}, policy.idleMs, policy.readBufferBytes, policy).constFirst();
}

QList<QByteArray> requestLines(const QByteArray& request)
{
    QList<QByteArray> lines = request.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

QByteArray fieldOf(const QByteArray& request, const QByteArray& name)
{
    for (const QByteArray& line : requestLines(request)) {
        if (line.startsWith(QByteArray(name + ": ")))
            return line.mid(name.size() + 2);
    }
    return QByteArray();
}

int fieldCount(const QByteArray& request, const QByteArray& name)
{
    int count = 0;
    for (const QByteArray& line : requestLines(request)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

// Seventy kibibytes of fields without the blank line that would end the head.
QByteArray endlessHead()
{
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    while (head.size() < 70 * 1024)
        head += "X-Filler: " + QByteArray(100, 'a') + "\r\n";
    return head;
}

QString fixturePath(const QString& name)
{
    return QStringLiteral(LARKSPAN_TRANSPORT_FIXTURES "/") + name;
}

// The self-signed certificate for "localhost" made for these tests, and, while this lives, Qt's
// default TLS configuration (which the transport's sockets start from) trusting it when asked to.
class TlsFixture {
public:
    explicit TlsFixture(bool trusted) : systemDefault(QSslConfiguration::defaultConfiguration())
    {
        QFile certificateFile(fixturePath(QStringLiteral("localhost.crt")));
        QFile keyFile(fixturePath(QStringLiteral("localhost.key")));
        if (certificateFile.open(QIODevice::ReadOnly))
            certificate = QSslCertificate(certificateFile.readAll(), QSsl::Pem);
        if (keyFile.open(QIODevice::ReadOnly))
            key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
        if (trusted) {
            QSslConfiguration trusting = systemDefault;
            trusting.addCaCertificate(certificate);
            QSslConfiguration::setDefaultConfiguration(trusting);
        }
    }
    ~TlsFixture() { QSslConfiguration::setDefaultConfiguration(systemDefault); }
    TlsFixture(const TlsFixture&) = delete;
    TlsFixture& operator=(const TlsFixture&) = delete;

    bool isLoaded() const { return !certificate.isNull() && !key.isNull(); }
    std::unique_ptr<QTcpServer> listener() const
    {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(configuration);
        return server;
    }

private:
    const QSslConfiguration systemDefault;
    QSslCertificate certificate;
    QSslKey key;
};

}   // namespace

Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(QList<Answer>)

class TestHttpTransport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesHeads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("minorVersion");
        QTest::addColumn<QByteArray>("name");   // looked up, then removed
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("fields");
        QTest::addColumn<int>("fieldsAfterRemove");

        const auto valid = [](const char* row, const QByteArray& text, int status, int minor, const QByteArray& name,
                              const QByteArray& value, int fields, int afterRemove) {
            QTest::newRow(row) << text << true << status << minor << name << value << fields << afterRemove;
        };
        valid("HTTP/1.1 with a field", "HTTP/1.1 200 OK\r\nContent-Length: 5", 200, 1, "content-length", "5", 1, 0);
        valid("HTTP/1.0", "HTTP/1.0 404 Not Found\r\nServer: old", 404, 0, "SERVER", "old", 1, 0);
        valid("no reason phrase", "HTTP/1.1 204", 204, 1, {}, {}, 0, 0);
        valid("empty reason phrase", "HTTP/1.1 206 \r\nContent-Range: bytes 0-1/2", 206, 1, "Content-Range",
              "bytes 0-1/2", 1, 0);
        valid("reason with tab and non-ASCII bytes", "HTTP/1.1 200 Gr\xc3\xbc\xc3\x9f\tdich", 200, 1, {}, {}, 0, 0);
        valid("interim status", "HTTP/1.1 100 Continue", 100, 1, {}, {}, 0, 0);
        valid("repeated fields joined in order", "HTTP/1.1 200 OK\r\nVary: Accept\r\nX-Other: 1\r\nvary: Range", 200, 1,
              "VARY", "Accept, Range", 3, 1);
        valid("blanks around a value dropped", "HTTP/1.1 200 OK\r\nETag: \t \"abc\" \t", 200, 1, "etag", "\"abc\"", 1,
              0);
        valid("tab inside a value kept", "HTTP/1.1 200 OK\r\nX-Tab: a\tb", 200, 1, "x-tab", "a\tb", 1, 0);
        valid("empty value", "HTTP/1.1 200 OK\r\nX-Empty:\r\nX-Other: 1", 200, 1, "x-empty", "", 2, 1);
        valid("colons inside a value", "HTTP/1.1 301 Moved\r\nLocation: http://host:8080/a:b", 301, 1, "location",
              "http://host:8080/a:b", 1, 0);
        valid("token punctuation in a name", "HTTP/1.1 200 OK\r\nX-A.b_c~d!#$%&'*+^`|: v", 200, 1,
              "x-a.B_C~D!#$%&'*+^`|", "v", 1, 0);

        const auto refused = [](const char* row, const QByteArray& text) {
            QTest::newRow(row) << text << false << 0 << 0 << QByteArray() << QByteArray() << 0 << 0;
        };
        refused("empty", "");
        refused("version only", "HTTP/1.1");
        refused("HTTP/2", "HTTP/2 200");
        refused("HTTP/2.0", "HTTP/2.0 200 OK");
        refused("HTTP/1.2", "HTTP/1.2 200 OK");
        refused("lower-case protocol name", "http/1.1 200 OK");
        refused("another protocol", "ICY 200 OK");
        refused("leading blank", " HTTP/1.1 200 OK");
        refused("two blanks before the status", "HTTP/1.1  200 OK");
        refused("two status digits", "HTTP/1.1 20 OK");
        refused("four status digits", "HTTP/1.1 2000 OK");
        refused("letter among the status digits", "HTTP/1.1 2x0 OK");
        refused("status below 100", "HTTP/1.1 099 Low");
        refused("NUL in the reason phrase", bytes("HTTP/1.1 200 O\0K"));
        refused("line break in the reason phrase", "HTTP/1.1 200 OK\nX-Evil: 1");
        refused("field without a colon", "HTTP/1.1 200 OK\r\nNoColonHere");
        refused("field without a name", "HTTP/1.1 200 OK\r\n: value");
        refused("blank inside a name", "HTTP/1.1 200 OK\r\nContent Length: 5");
        refused("blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 5");
        refused("control inside a name", "HTTP/1.1 200 OK\r\nX-\x01Name: 1");
        refused("separator inside a name", "HTTP/1.1 200 OK\r\nX(Name): 1");
        refused("CR inside a value", "HTTP/1.1 200 OK\r\nX-A: 1\rX-Evil: 2");
        refused("LF inside a value", "HTTP/1.1 200 OK\r\nX-A: 1\nX-Evil: 2");
        refused("NUL inside a value", bytes("HTTP/1.1 200 OK\r\nX-A: 1\0X-Evil: 2"));
        refused("DEL inside a value", "HTTP/1.1 200 OK\r\nX-A: 1\x7f");
        refused("folded line with blanks", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  continued");
        refused("folded line with a tab", "HTTP/1.1 200 OK\r\nX-A: 1\r\n\tX-Evil: 2");
        refused("empty line inside", "HTTP/1.1 200 OK\r\n\r\nX-A: 1");
    }
    void parsesHeads()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(int, status);
        QFETCH(int, minorVersion);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(int, fields);
        QFETCH(int, fieldsAfterRemove);

        std::optional<HttpHead> head = parseHttpHead(text);
        QCOMPARE(head.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(head->status, status);
        QCOMPARE(head->minorVersion, minorVersion);
        QCOMPARE(head->fields.size(), fields);
        QVERIFY(!head->has("X-Absent"));
        QVERIFY(head->value("X-Absent").isEmpty());
        if (name.isEmpty())
            return;
        QVERIFY(head->has(name));
        QCOMPARE(head->value(name), value);
        head->remove(name);
        QVERIFY(!head->has(name));
        QCOMPARE(head->fields.size(), fieldsAfterRemove);
    }

    // Every framing, in one write and one byte per write: the body handed on is exactly the body sent,
    // and it ends whole.
    void framesBodies_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<bool>("bytewise");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        const auto row = [](const char* name, const QByteArray& answer, bool closeAfter, int status,
                            const QByteArray& body) {
            QTest::addRow("%s, one write", name) << answer << closeAfter << false << status << body;
            QTest::addRow("%s, a byte per write", name) << answer << closeAfter << true << status << body;
        };
        row("Content-Length", ok("hello"), false, 200, "hello");
        row("Content-Length with lower-case name", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", false, 200,
            "hello");
        row("Content-Length repeated with one count",
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello");
        row("Content-Length with bytes that look like framing",
            bytes("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n\0\r\n\r\n0\r\n\r\n\xff\x01x"), false, 200,
            bytes("\0\r\n\r\n0\r\n\r\n\xff\x01x"));
        row("empty Content-Length body", ok(""), false, 200, "");
        row("206 with Content-Range",
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/10\r\nContent-Length: 3\r\n\r\ncde", false, 206,
            "cde");
        row("chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
            false, 200, "hello world");
        row("chunked with extensions and trailer fields",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5;name=value\r\nhello\r\nA ; quoted=\"a;b\"\r\n0123456789\r\n0;last\r\nX-Checksum: abc\r\nX-Other: "
            "1\r\n\r\n",
            false, 200, "hello0123456789");
        row("chunked data that looks like framing",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n0\r\n\r\nab\r\n0\r\n\r\n", false, 200,
            "0\r\n\r\nab");
        row("chunked in another case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            false, 200, "hello");
        row("chunk sizes in capitals with blanks before an extension",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA \t;x\r\n0123456789\r\n0\r\n\r\n", false, 200,
            "0123456789");
        row("end of the connection", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the close", true, 200,
            "until the close");
        row("HTTP/1.0 without a length", "HTTP/1.0 200 OK\r\n\r\nan old server", true, 200, "an old server");
        row("204 without a body", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "");
        row("204 with a Content-Length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, 204, "");
        row("100 Continue first", "HTTP/1.1 100 Continue\r\n\r\n" + ok("hello"), false, 200, "hello");
        row("two interim answers first",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\n" + ok("hello"),
            false, 200, "hello");
    }
    void framesBodies()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, closeAfter);
        QFETCH(bool, bytewise);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        ScriptedServer server({closeAfter ? closing(answer) : keep(answer)}, bytewise);
        HttpConnectionPool pool;
        const Fetch result = fetch(pool, server.url(QStringLiteral("/file")));

        QVERIFY2(!result.failure, qPrintable(result.failureMessage()));
        QCOMPARE(result.answered, QList<int>{status});
        QCOMPARE(result.body, body);
        QCOMPARE(result.bodyEnd, std::optional<QString>(QString()));
        QCOMPARE(result.endings, 1);
        QCOMPARE(server.accepted(), 1);
    }

    // Two GETs in a row, the second once the first has ended, share one connection when the first
    // answer leaves it open, and are served in full whatever the server did with the first one.
    void reusesKeptConnections_data()
    {
        QTest::addColumn<QList<Answer>>("script");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("chained");
        QTest::addColumn<QByteArray>("firstBody");
        QTest::addColumn<int>("firstRedirects");
        QTest::addColumn<bool>("secondServed");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("requests");

        // The second GET goes once the event loop has run after the first, or at once from the first's
        // bodyEnded handler, as the next file of a download may.
        const auto rowOn = [](bool secure, const char* name, const QList<Answer>& script, const QByteArray& firstBody,
                              int firstRedirects, bool secondServed, int accepted, int requests) {
            const char* over = secure ? " over TLS" : "";
            QTest::addRow("%s%s, later", name, over)
                << script << secure << false << firstBody << firstRedirects << secondServed << accepted << requests;
            QTest::addRow("%s%s, from the handler", name, over)
                << script << secure << true << firstBody << firstRedirects << secondServed << accepted << requests;
        };
        const auto row = [&rowOn](auto&&... arguments) { rowOn(false, arguments...); };
        const auto tlsRow = [&rowOn](auto&&... arguments) { rowOn(true, arguments...); };
        const QByteArray second = ok("second");
        row("Content-Length", QList{keep(ok("first")), keep(second)}, QByteArray("first"), 0, true, 1, 2);
        row("chunked with trailer fields",
            QList{keep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n0\r\nX-T: 1\r\n\r\n"),
                  keep(second)},
            QByteArray("first"), 0, true, 1, 2);
        row("204", QList{keep("HTTP/1.1 204 No Content\r\n\r\n"), keep(second)}, QByteArray(), 0, true, 1, 2);
        row("same-origin redirect without a body",
            QList{keep("HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n"), keep(ok("first")),
                  keep(second)},
            QByteArray("first"), 1, true, 1, 3);
        row("same-origin redirect with a chunked body",
            QList{keep("HTTP/1.1 307 Temporary Redirect\r\nLocation: moved\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "9\r\nsee moved\r\n0\r\n\r\n"),
                  keep(ok("first")), keep(second)},
            QByteArray("first"), 1, true, 1, 3);
        row("Connection: close", QList{keep(ok("first", "Connection: close\r\n")), keep(second)}, QByteArray("first"),
            0, true, 2, 2);
        row("close among other Connection options",
            QList{keep(ok("first", "Connection: Keep-Alive, CLOSE\r\n")), keep(second)}, QByteArray("first"), 0, true,
            2, 2);
        row("HTTP/1.0 asking to keep alive",
            QList{keep("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nfirst"), keep(second)},
            QByteArray("first"), 0, true, 2, 2);
        row("bytes past the announced length",
            QList{keep("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirstHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"
                       "stale"),
                  keep(second)},
            QByteArray("first"), 0, true, 2, 2);
        row("closed silently after the answer", QList{closing(ok("first")), keep(second)}, QByteArray("first"), 0, true,
            2, 2);
        row("kept connection closed on the next request", QList{keep(ok("first")), dropped(), keep(second)},
            QByteArray("first"), 0, true, 2, 3);
        row("kept connection reset on the next request",
            QList{keep(ok("first")), dropped(Answer::Then::reset), keep(second)}, QByteArray("first"), 0, true, 2, 3);
        row("resent once only", QList{keep(ok("first")), dropped(), dropped(), keep(second)}, QByteArray("first"), 0,
            false, 2, 3);
        tlsRow("Content-Length", QList{keep(ok("first")), keep(second)}, QByteArray("first"), 0, true, 1, 2);
        tlsRow("closed silently after the answer", QList{closing(ok("first")), keep(second)}, QByteArray("first"), 0,
               true, 2, 2);
        tlsRow("kept connection closed on the next request", QList{keep(ok("first")), dropped(), keep(second)},
               QByteArray("first"), 0, true, 2, 3);
    }
    void reusesKeptConnections()
    {
        QFETCH(QList<Answer>, script);
        QFETCH(bool, secure);
        QFETCH(bool, chained);
        QFETCH(QByteArray, firstBody);
        QFETCH(int, firstRedirects);
        QFETCH(bool, secondServed);
        QFETCH(int, accepted);
        QFETCH(int, requests);

        if (secure && !QSslSocket::supportsSsl())
            QSKIP("No TLS backend is available to Qt here, so https cannot be tried.");
        const TlsFixture tls(secure);
        ScriptedServer server(script, false, secure ? tls.listener() : std::make_unique<QTcpServer>());
        const QString host = secure ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
        const QString scheme = secure ? QStringLiteral("https") : QStringLiteral("http");
        HttpConnectionPool pool;
        Fetch first;
        Fetch second;
        HttpGet firstGet(pool, filePolicy());
        HttpGet secondGet(pool, filePolicy());
        record(firstGet, first);
        record(secondGet, second);
        const QUrl secondUrl = server.url(QStringLiteral("/second"), host, scheme);
        if (chained)
            connect(&firstGet, &HttpGet::bodyEnded, &secondGet, [&secondGet, secondUrl] { secondGet.send(secondUrl); });
        firstGet.send(server.url(QStringLiteral("/first"), host, scheme));
        QVERIFY(waitForEnds({&first}, defaultIdleMs));
        QVERIFY(first.succeeded());
        QCOMPARE(first.body, firstBody);
        QCOMPARE(first.redirects.size(), firstRedirects);

        if (!chained)
            secondGet.send(secondUrl);
        QVERIFY(waitForEnds({&second}, defaultIdleMs));
        if (secondServed) {
            QVERIFY2(second.succeeded(), qPrintable(second.failureMessage()));
            QCOMPARE(second.body, QByteArray("second"));
        } else {
            QVERIFY(second.failedTransiently());
            QVERIFY(second.body.isEmpty());
        }
        QCOMPARE(server.accepted(), accepted);
        QCOMPARE(server.requests.size(), requests);
        QVERIFY(server.requests.constLast().startsWith("GET /second HTTP/1.1\r\n"));
    }

    // Bodies many times the read buffer (a range connection's) arrive whole, however the framing cuts
    // them, and the connection carries the next GET afterwards when the framing allows it.
    void carriesLargeBodies_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<int>("accepted");   // after a second GET

        const QByteArray body = patternedBytes(3 * 1024 * 1024 + 17, 1);
        const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("Content-Length") << keep(ok(body)) << false << 1;
        QTest::newRow("one chunk") << keep(chunkedHead + chunkedBody(body, body.size())) << false << 1;
        QTest::newRow("chunks of an odd size") << keep(chunkedHead + chunkedBody(body, 100'003)) << false << 1;
        QTest::newRow("chunks smaller than a chunk-size line's limit")
            << keep(chunkedHead + chunkedBody(body, 700)) << false << 1;
        QTest::newRow("end of the connection")
            << closing("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body) << false << 2;
        QTest::newRow("Content-Length over TLS") << keep(ok(body)) << true << 1;
        QTest::newRow("chunks of an odd size over TLS") << keep(chunkedHead + chunkedBody(body, 100'003)) << true << 1;
        QTest::newRow("end of the connection over TLS")
            << closing("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body) << true << 2;
    }
    void carriesLargeBodies()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, secure);
        QFETCH(int, accepted);

        if (secure && !QSslSocket::supportsSsl())
            QSKIP("No TLS backend is available to Qt here, so https cannot be tried.");
        const TlsFixture tls(secure);
        ScriptedServer server({answer, keep(ok("second"))}, false,
                              secure ? tls.listener() : std::make_unique<QTcpServer>());
        const QString host = secure ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
        const QString scheme = secure ? QStringLiteral("https") : QStringLiteral("http");
        HttpConnectionPool pool;
        const Fetch first =
            fetch(pool, server.url(QStringLiteral("/large"), host, scheme), {}, {}, defaultIdleMs, rangeReadBufferSize);
        QVERIFY(first.succeeded());
        QCOMPARE(first.body.size(), patternedBytes(3 * 1024 * 1024 + 17, 1).size());
        QVERIFY(first.body == patternedBytes(3 * 1024 * 1024 + 17, 1));

        const Fetch second = fetch(pool, server.url(QStringLiteral("/second"), host, scheme));
        QVERIFY(second.succeeded());
        QCOMPARE(second.body, QByteArray("second"));
        QCOMPARE(server.accepted(), accepted);
    }

    // A chain that leaves the hub's origin for a file server: each origin keeps its own connection for
    // the next chain, each hop names its own host, and a field of the hub's origin goes there only.
    void redirectsAcrossOrigins()
    {
        ScriptedServer files({keep(ok("weights")), keep(ok("weights"))});
        const QByteArray moved = "HTTP/1.1 302 Found\r\nLocation: " + files.url(QStringLiteral("/blob")).toEncoded() +
                                 "\r\nContent-Length: 0\r\n\r\n";
        ScriptedServer hub({keep(moved), keep(moved)});
        HttpPolicy policy = filePolicy();
        policy.originFields.append({HttpOrigin::of(hub.url(QString())), "Authorization", "Bearer hf_transport_test"});
        HttpConnectionPool pool;

        for (int round = 0; round < 2; ++round) {
            const Fetch result = fetchUnder(pool, hub.url(QStringLiteral("/repo/resolve/main/model.bin")), policy);
            QVERIFY(result.succeeded());
            QCOMPARE(result.redirects, QList<int>{302});
            QCOMPARE(result.body, QByteArray("weights"));
        }
        QCOMPARE(hub.accepted(), 1);
        QCOMPARE(files.accepted(), 1);
        QCOMPARE(hub.requests.size(), 2);
        QCOMPARE(files.requests.size(), 2);
        for (const QByteArray& request : std::as_const(hub.requests)) {
            QCOMPARE(fieldOf(request, "Host"), QByteArray("127.0.0.1:" + QByteArray::number(hub.port())));
            QCOMPARE(fieldOf(request, "Authorization"), QByteArray("Bearer hf_transport_test"));
        }
        for (const QByteArray& request : std::as_const(files.requests)) {
            QVERIFY(request.startsWith("GET /blob HTTP/1.1\r\n"));
            QCOMPARE(fieldOf(request, "Host"), QByteArray("127.0.0.1:" + QByteArray::number(files.port())));
            QCOMPARE(fieldCount(request, "Authorization"), 0);
        }
    }

    // A GET stopped in the middle of a body leaves the rest of that body on its connection: the
    // connection must not carry the next GET, whose body would begin with those bytes.
    void stoppedGetDoesNotLendItsConnection()
    {
        ScriptedServer server({keep("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfirst"), keep(ok("second"))});
        HttpConnectionPool pool;
        {
            HttpGet get(pool, filePolicy());
            bool gotBytes = false;
            QObject::connect(&get, &HttpGet::bodyData, [&gotBytes, &get] {
                gotBytes = true;
                get.stop();
            });
            get.send(server.url(QStringLiteral("/first")));
            QTRY_VERIFY(gotBytes);
        }
        const Fetch second = fetch(pool, server.url(QStringLiteral("/second")));
        QVERIFY(second.succeeded());
        QCOMPARE(second.body, QByteArray("second"));
        QCOMPARE(server.accepted(), 2);
        QTRY_VERIFY(server.isClosed(0));
    }

    // The pool keeps a bounded number of idle connections: of nine that end together, the oldest is
    // closed, and the next nine GETs reuse the eight that stayed.
    void poolKeepsAtMostEightIdleConnections()
    {
        QList<Answer> script;
        for (int index = 0; index < 18; ++index)
            script.append(keep(ok("body")));
        ScriptedServer server(script);
        HttpConnectionPool pool;
        const QList<QUrl> targets(9, server.url(QStringLiteral("/file")));

        for (const Fetch& result : fetchAll(pool, targets))
            QVERIFY(result.succeeded());
        QCOMPARE(server.accepted(), 9);
        QTRY_COMPARE(server.closedCount(), 1);

        for (const Fetch& result : fetchAll(pool, targets))
            QVERIFY(result.succeeded());
        QCOMPARE(server.accepted(), 10);
        QCOMPARE(server.requests.size(), 18);
    }

    // Answers that break: a body cut short ends with an error after the bytes that came; an answer
    // that is not HTTP/1.x fails retryably and its connection is closed, without waiting for the idle
    // deadline.
    void reportsBrokenAnswers_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("bodyCut");   // else: failed
        QTest::addColumn<QByteArray>("bodyBefore");

        const auto cut = [](const char* name, const QByteArray& answer, const QByteArray& before) {
            QTest::newRow(name) << closing(answer) << true << before;
        };
        cut("body shorter than its Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", "hello");
        QTest::newRow("body reset before its Content-Length")
            << Answer{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", Answer::Then::reset} << true
            << QByteArray();
        cut("chunked cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "hel");
        cut("chunked cut before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
            "hello");
        QTest::newRow("chunk size that is not hexadecimal")
            << keep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n") << true
            << QByteArray();
        QTest::newRow("negative chunk size")
            << keep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n") << true
            << QByteArray();
        QTest::newRow("chunk data longer than its size")
            << keep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n") << true
            << QByteArray("hello");
        QTest::newRow("endless chunk-size line")
            << keep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5" + QByteArray(4096, ';')) << true
            << QByteArray();

        const auto failed = [](const char* name, const Answer& answer) {
            QTest::newRow(name) << answer << false << QByteArray();
        };
        // Framing a server means: it will answer the same way when asked again.
        const auto refused = [](const char* name, const Answer& answer) {
            QTest::newRow(name) << answer << false << QByteArray("framing");
        };
        failed("field without a colon", keep("HTTP/1.1 200 OK\r\nNoColon\r\nContent-Length: 5\r\n\r\nhello"));
        failed("line break smuggled into a value", keep("HTTP/1.1 200 OK\r\nX-A: 1\nContent-Length: 5\r\n\r\nhello"));
        failed("HTTP/2 status line", keep("HTTP/2 200\r\nContent-Length: 5\r\n\r\nhello"));
        failed("not HTTP at all", keep("SSH-2.0-OpenSSH_9.2\r\n\r\n"));
        failed("101 Switching Protocols", keep("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"));
        refused("Content-Length that is not a count", keep("HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello"));
        refused("two different Content-Lengths", keep("HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello"));
        refused("negative Content-Length", keep("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello"));
        failed("head over 64 KiB without its blank line", keep(endlessHead()));
        failed("closed without a byte on a new connection", dropped());
        failed("closed inside the head", closing("HTTP/1.1 200 OK\r\nContent-Len"));
    }
    void reportsBrokenAnswers()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, bodyCut);
        QFETCH(QByteArray, bodyBefore);

        ScriptedServer server({answer});
        HttpConnectionPool pool;
        const Fetch result = fetch(pool, server.url(QStringLiteral("/file")));

        QCOMPARE(result.endings, 1);
        // A reset may take bytes the client had not read yet with it, the head among them: the chain then
        // fails as if no answer had come. No byte may be made up either way.
        const bool reset = answer.then == Answer::Then::reset;
        if (bodyCut && !(reset && result.answered.isEmpty())) {
            QCOMPARE(result.answered, QList<int>{200});
            QVERIFY(result.bodyEnd);
            QVERIFY(!result.bodyEnd->isEmpty());
            QVERIFY(!result.failure);
            if (reset)
                QVERIFY(QByteArray("hello").startsWith(result.body));
            else
                QCOMPARE(result.body, bodyBefore);
        } else {
            QVERIFY(!result.bodyEnd);
            QVERIFY(result.answered.isEmpty());
            QVERIFY(result.body.isEmpty());
            QVERIFY(!result.failureMessage().isEmpty());
            if (bodyBefore == "framing") {
                QVERIFY(result.failure && !result.failure->answer);
                QCOMPARE(result.failure->error.kind, HttpError::Kind::framing);
            } else {
                QVERIFY(result.failedTransiently());
                QCOMPARE_NE(result.failure->error.kind, HttpError::Kind::timedOut);
            }
        }
        QCOMPARE(server.accepted(), 1);
        QTRY_VERIFY(server.isClosed(0));
    }

    // Answers whose framing HTTP refuses, as a hostile or broken server sends them, whole and a byte
    // per write: none is read as a body that came whole, none leaves bytes in the file that are not the
    // body's, and the connection is never lent to the next request.
    void refusesHostileFraming_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("bytewise");
        QTest::addColumn<bool>("headRead");   // the head was good: its body is cut, else the chain fails
        QTest::addColumn<QByteArray>("bodyBefore");

        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const auto rows = [](const char* name, const Answer& answer, bool headRead, const QByteArray& before) {
            QTest::addRow("%s, whole", name) << answer << false << headRead << before;
            QTest::addRow("%s, a byte per write", name) << answer << true << headRead << before;
        };
        rows("Content-Length beside chunked",
             keep("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
             false, {});
        rows("chunked beside a Content-Length",
             keep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 19\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
             false, {});
        rows("two different Content-Length fields",
             keep("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"), false, {});
        rows("an empty transfer-coding after chunked",
             keep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, \r\n\r\n5\r\nhello\r\n0\r\n\r\n"), false, {});
        rows("a transfer-coding before chunked",
             keep("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"), false, {});
        rows("chunked twice",
             keep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nhello\r\n0\r\n\r\n"),
             false, {});
        rows("a transfer-coding without chunked",
             closing("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\nhello"), false, {});
        rows("chunk size with a plus sign", keep(chunked + "+5\r\nhello\r\n0\r\n\r\n"), true, {});
        rows("chunk size with 0x", keep(chunked + "0x5\r\nhello\r\n0\r\n\r\n"), true, {});
        rows("last chunk of size -0", keep(chunked + "5\r\nhello\r\n-0\r\n\r\n"), true, "hello");
        rows("chunk size followed by a NUL", keep(chunked + bytes("5\0zz\r\nhello\r\n0\r\n\r\n")), true, {});
        rows("chunk size with a blank inside", keep(chunked + "1 0\r\n0123456789abcdef\r\n0\r\n\r\n"), true, {});
        rows("chunk size of sixteen digits", keep(chunked + "0000000000000005\r\nhello\r\n0\r\n\r\n"), true, {});
        rows("chunk size over 2^60", keep(chunked + "fffffffffffffff0\r\nhello\r\n0\r\n\r\n"), true, {});
        rows("body without a length cut by a reset",
             Answer{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the reset", Answer::Then::reset}, true, {});
    }
    void refusesHostileFraming()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, bytewise);
        QFETCH(bool, headRead);
        QFETCH(QByteArray, bodyBefore);

        ScriptedServer server({answer, keep(ok("second"))}, bytewise);
        HttpConnectionPool pool;
        const Fetch result = fetch(pool, server.url(QStringLiteral("/file")));

        QCOMPARE(result.endings, 1);
        QVERIFY(!result.succeeded());
        const bool reset = answer.then == Answer::Then::reset;
        if (headRead && !(reset && result.answered.isEmpty())) {
            QCOMPARE(result.answered, QList<int>{200});
            QVERIFY(result.bodyEnd);
            QVERIFY(!result.bodyEnd->isEmpty());
            if (reset)
                QVERIFY(QByteArray("until the reset").startsWith(result.body));
            else
                QCOMPARE(result.body, bodyBefore);
        } else {
            QVERIFY(result.answered.isEmpty());
            QVERIFY(result.body.isEmpty());
            QVERIFY(result.failure);
            QVERIFY(!result.failure->answer);
            QVERIFY(!result.failureMessage().isEmpty());
        }
        QTRY_VERIFY(server.isClosed(0));
        // The next request goes on a connection of its own and reads its own answer.
        const Fetch next = fetch(pool, server.url(QStringLiteral("/next")));
        QVERIFY2(next.succeeded(), qPrintable(next.failureMessage()));
        QCOMPARE(next.body, QByteArray("second"));
        QCOMPARE(server.accepted(), 2);
    }

    void failsRetryablyWhenRefused()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();   // nothing listens on the port now

        HttpConnectionPool pool;
        const Fetch result = fetch(pool, QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(port)));
        QVERIFY(result.failedTransiently());
        QCOMPARE(result.failure->error.kind, HttpError::Kind::network);
    }

    void failsWhenTheServerStalls()
    {
        ScriptedServer server({keep("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel")});
        HttpConnectionPool pool;
        const Fetch result = fetch(pool, server.url(QStringLiteral("/file")), {}, {}, 1000);
        QCOMPARE(result.endings, 1);
        QCOMPARE(result.body, QByteArray("hel"));
        QVERIFY(result.failure);
        QCOMPARE(result.failure->error.kind, HttpError::Kind::timedOut);
        QCOMPARE(result.failureMessage(), httpTimedOutMessage);
        QVERIFY(result.failure->error.isTransient());
        QTRY_VERIFY(server.isClosed(0));
    }

    // What goes on the wire: the fields every request needs, and no line that outside text (a
    // validator kept from an earlier answer, a path) could add.
    void writesSafeRequests_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("validator");
        QTest::addColumn<bool>("validatorSent");

        const QString file = QStringLiteral("/file");
        QTest::newRow("strong entity tag") << file << QByteArray("\"abc\"") << true;
        QTest::newRow("date") << file << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << true;
        QTest::newRow("CR LF and a field") << file << QByteArray("\"abc\"\r\nX-Evil: 1") << false;
        QTest::newRow("LF and a field") << file << QByteArray("\"abc\"\nX-Evil: 1") << false;
        QTest::newRow("CR and a field") << file << QByteArray("\"abc\"\rX-Evil: 1") << false;
        QTest::newRow("NUL and a field") << file << bytes("\"abc\"\0X-Evil: 1") << false;
        QTest::newRow("a second request")
            << file << QByteArray("\"abc\"\r\n\r\nGET /evil HTTP/1.1\r\nX-Evil: 1\r\n\r\n") << false;
        QTest::newRow("line break in the path") << QStringLiteral("/a\r\nX-Evil: 1") << QByteArray() << false;
    }
    void writesSafeRequests()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, validator);
        QFETCH(bool, validatorSent);

        ScriptedServer server({keep("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-6/7\r\n"
                                    "Content-Length: 2\r\n\r\nfg")});
        HttpConnectionPool pool;
        const Fetch result = fetch(pool, server.url(path), "bytes=5-", validator);
        QVERIFY(result.succeeded());
        QTest::qWait(50);   // room for a second request the first might have smuggled in

        QCOMPARE(server.requests.size(), 1);
        const QByteArray request = server.requests.constFirst();
        QVERIFY2(request.startsWith("GET /"), request.constData());
        QCOMPARE(request.indexOf("\r\n\r\n"), request.size() - 4);
        const QList<QByteArray> lines = requestLines(request.chopped(4));
        QVERIFY(lines.constFirst().endsWith(" HTTP/1.1"));
        QCOMPARE(lines.constFirst().count(' '), 2);
        for (const QByteArray& line : lines) {
            QVERIFY2(!line.toLower().startsWith("x-evil"), request.constData());
            for (const char c : line)
                QVERIFY2(static_cast<unsigned char>(c) >= 0x20 || c == '\t', request.constData());
        }
        QCOMPARE(fieldCount(request, "Host"), 1);
        QCOMPARE(fieldOf(request, "Host"), QByteArray("127.0.0.1:" + QByteArray::number(server.port())));
        QCOMPARE(fieldOf(request, "Accept-Encoding"), QByteArray("identity"));
        QCOMPARE(fieldOf(request, "Range"), QByteArray("bytes=5-"));
        QCOMPARE(fieldCount(request, "If-Range"), validatorSent ? 1 : 0);
        if (validatorSent)
            QCOMPARE(fieldOf(request, "If-Range"), validator);
    }

    // An https GET goes through only to a server whose certificate the system trusts for the host's
    // name. The fixture is a self-signed certificate for "localhost", made for these tests alone.
    void checksCertificates_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("delivered");

        QTest::newRow("untrusted certificate") << false << QStringLiteral("localhost") << false;
        QTest::newRow("trusted certificate for another name") << true << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("trusted certificate for the host") << true << QStringLiteral("localhost") << true;
    }
    void checksCertificates()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, host);
        QFETCH(bool, delivered);

        if (!QSslSocket::supportsSsl())
            QSKIP("No TLS backend is available to Qt here, so https cannot be tried.");
        const TlsFixture tls(trusted);
        QVERIFY(tls.isLoaded());
        ScriptedServer server({keep(ok("secret")), keep(ok("again"))}, false, tls.listener());
        QVERIFY(server.port() != 0);

        HttpConnectionPool pool;
        const Fetch result = fetch(pool, server.url(QStringLiteral("/file"), host, QStringLiteral("https")));
        QCOMPARE(result.endings, 1);
        if (!delivered) {
            // Said as it is, with the host and Qt's reason, and not as a lost connection to try again.
            QVERIFY(result.failure);
            QCOMPARE(result.failure->error.kind, HttpError::Kind::certificate);
            QVERIFY(!result.failure->error.isTransient());
            const QString prefix = QStringLiteral("The certificate of %1 is not trusted: ").arg(host);
            QVERIFY2(result.failureMessage().startsWith(prefix), qPrintable(result.failureMessage()));
            QVERIFY(result.failureMessage().size() > prefix.size() + 5);
            QVERIFY(result.answered.isEmpty());
            QVERIFY(result.body.isEmpty());
            QVERIFY(server.requests.isEmpty());
            return;
        }
        QVERIFY2(result.succeeded(), qPrintable(result.failureMessage()));
        QCOMPARE(result.body, QByteArray("secret"));
        // The kept connection carries the next GET without a second handshake.
        const Fetch again = fetch(pool, server.url(QStringLiteral("/file"), host, QStringLiteral("https")));
        QVERIFY(again.succeeded());
        QCOMPARE(again.body, QByteArray("again"));
        QCOMPARE(server.accepted(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHttpTransport)
#include "test_http_transport.moc"
