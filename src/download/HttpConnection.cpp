/*
 * Drives one request at a time through a phase machine. send() builds the request and opens a
 * socket if there is none; writeRequest() sends it once the socket is ready; each readyRead then
 * feeds the head parser and the body decoder, until endAnswer() or breakWith() closes the
 * exchange. Bytes read past the current element wait in pending and are consumed before the socket
 * is read again. Handlers may abort, resend or delete the object, so code that goes on after a
 * signal first checks a QPointer and the exchange number.
 */
#include "download/HttpConnection.h"

#include "download/ReceiveBuffers.h"
#include "download/TransferHttp.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

// Far above any real answer's head or chunk-size line; a peer that sends more is not a server we know.
constexpr qsizetype largestHead = 64 * 1024;
constexpr qsizetype largestChunkLine = 1024;

const QString malformedMessage = QStringLiteral("The server sent an answer that is not HTTP.");
const QString closedMessage = QStringLiteral("The server closed the connection.");

// A Content-Length: one count, or a list of one count repeated (as some proxies send); nothing else.
std::optional<qint64> announcedLength(const QByteArray& value)
{
    std::optional<qint64> length;
    for (const QByteArray& item : value.split(',')) {
        const std::optional<qint64> count = parseCount(item.trimmed());
        // "5, 5" gives 5, while "5, 6" gives nothing: with two different counts the end of the
        // body would be a guess.
        if (!count || (length && *length != *count))
            return std::nullopt;
        length = count;
    }
    return length;
}

bool listHas(const QByteArray& list, QByteArrayView token)
{
    for (const QByteArray& item : list.split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The proxy the system (or the application) names for url, as Qt's network access would use it: the
// first one of the list this connection can speak through, else none. A server on this machine is
// always reached directly.
QNetworkProxy proxyFor(const QUrl& url, bool secure)
{
    if (url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    for (const QNetworkProxy& candidate : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
        switch (candidate.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return QNetworkProxy(QNetworkProxy::NoProxy);
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy:
            return candidate;
        case QNetworkProxy::HttpCachingProxy:
            // A caching proxy answers plain requests but opens no tunnel, so for https the search
            // moves on to the next candidate.
            if (!secure)
                return candidate;
            break;
        case QNetworkProxy::FtpCachingProxy:
            break;
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

}   // namespace

HttpOrigin HttpOrigin::of(const QUrl& url)
{
    HttpOrigin origin;
    origin.secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // The encoded form is ASCII, so authority() can turn it into Latin-1 without losing
    // characters.
    origin.host = url.host(QUrl::FullyEncoded);
    origin.port = quint16(url.port(origin.defaultPort()));
    return origin;
}

HttpConnection::HttpConnection(const HttpOrigin& origin, std::shared_ptr<ReceiveBuffers> receiveBuffers,
                               QObject* parent)
    : QObject(parent), target(origin), buffers(std::move(receiveBuffers))
{
}

HttpConnection::~HttpConnection()
{
    // The buffers are shared and can outlive this connection, so its place among their readers
    // must be given up here.
    stopReadingBody();
    if (socket) {
        // Disconnected first, because abort() can emit disconnected and would call onClosed() on
        // an object being destroyed.
        socket->disconnect(this);
        socket->abort();
    }
}

QByteArray HttpConnection::authority() const
{
    QByteArray name = target.host.toLatin1();
    // QUrl returns an IPv6 host without brackets, and its colons would run into the port: ::1 on
    // port 8080 becomes [::1]:8080.
    if (name.contains(':'))
        name = '[' + name + ']';
    if (target.port != target.defaultPort())
        name += ':' + QByteArray::number(target.port);
    return name;
}

void HttpConnection::send(const QByteArray& pathAndQuery, const QByteArray& fieldLines, qint64 readBufferBytes)
{
    // A new number tells any read loop still on the stack, whose handler called send(), that its
    // answer is over.
    ++exchange;
    pending.clear();
    anyByteOfAnswer = false;
    keepOpen = false;
    const bool opening = !socket;
    if (opening)
        chooseRoute();
    QByteArray requestTarget = pathAndQuery;
    QByteArray proxyFields;
    // This proxy reads the request itself, so it needs the absolute URL and its credentials in the
    // request. Credentials for a tunnel are left to the socket's own proxy handling.
    if (askProxyDirectly) {
        requestTarget = "http://" + authority() + pathAndQuery;
        if (!proxy.user().isEmpty())
            proxyFields = "Proxy-Authorization: Basic " +
                          (proxy.user() + QLatin1Char(':') + proxy.password()).toUtf8().toBase64() + "\r\n";
    }
    // Each field line brings its own line end, so the last one added here forms the blank line
    // that closes the head.
    pendingRequest =
        "GET " + requestTarget + " HTTP/1.1\r\nHost: " + authority() + "\r\n" + fieldLines + proxyFields + "\r\n";
    // Ready before connecting: a socket may report the connection made before connectToHost returns.
    phase = Phase::connecting;
    if (opening) {
        openSocket(readBufferBytes);   // the request goes once the connection is up
    } else {
        // An open socket emits no further connected or encrypted signal, so the request is written
        // directly, after the buffer limit is set for this answer.
        socket->setReadBufferSize(readBufferBytes);
        writeRequest();
    }
}

void HttpConnection::chooseRoute()
{
    QUrl url;
    url.setScheme(target.secure ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(target.host);
    url.setPort(target.port);
    proxy = proxyFor(url, target.secure);
    // For https the same HTTP proxy is used as a tunnel, since TLS has to run from end to end with
    // the origin.
    askProxyDirectly =
        !target.secure && (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy);
}

void HttpConnection::openSocket(qint64 readBufferBytes)
{
    if (target.secure) {
        // Certificate errors are not ignored: the handshake fails and errorOccurred follows.
        auto* tls = new QSslSocket(this);
        // Waits for encrypted rather than connected, so that the request leaves only after the
        // handshake has succeeded.
        connect(tls, &QSslSocket::encrypted, this, &HttpConnection::writeRequest);
        socket = tls;
    } else {
        auto* tcp = new QTcpSocket(this);
        connect(tcp, &QTcpSocket::connected, this, &HttpConnection::writeRequest);
        socket = tcp;
    }
    socket->setReadBufferSize(readBufferBytes);
    connect(socket, &QAbstractSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpConnection::onClosed);
    // A remote close can emit both errorOccurred and disconnected; onClosed() ignores whichever
    // comes after the connection is done.
    connect(socket, &QAbstractSocket::disconnected, this, &HttpConnection::onClosed);
    if (askProxyDirectly) {
        // The socket's peer is the proxy itself. Without this, an application-wide proxy could be
        // put in front of it.
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->connectToHost(proxy.hostName(), proxy.port());
        return;
    }
    socket->setProxy(proxy);
    if (target.secure)
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(target.host, target.port);
    else
        socket->connectToHost(target.host, target.port);
}

void HttpConnection::writeRequest()
{
    if (phase != Phase::connecting)
        return;
    // Small requests go out at once instead of waiting to be merged with later data. The option
    // needs a connected socket, so it cannot be set in openSocket().
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    phase = Phase::head;
    socket->write(pendingRequest);
    pendingRequest.clear();
}

void HttpConnection::abort()
{
    // Changed before anything else, so that a loop further up the stack stops once the handler
    // that called abort() returns.
    ++exchange;
    phase = Phase::done;
    pending.clear();
    stopReadingBody();
    if (socket) {
        // Without this, the socket's own abort() would come back through onClosed() and report a
        // closure the caller asked for.
        socket->disconnect(this);
        socket->abort();
        // Deletion is deferred because this often runs inside one of the socket's own signals.
        socket->deleteLater();
        socket = nullptr;
    }
}

bool HttpConnection::isIdle() const
{
    // A fresh connection also starts in phase idle but has no socket, so it does not count as idle
    // here.
    return phase == Phase::idle && socket && socket->state() == QAbstractSocket::ConnectedState;
}

void HttpConnection::onReadyRead()
{
    if (phase == Phase::idle) {
        // Bytes nobody asked for: the connection is out of step with the server and cannot carry more.
        abort();
        Q_EMIT closedWhileIdle();
        return;
    }
    if (phase == Phase::connecting || phase == Phase::done)
        return;
    if (phase == Phase::head && !readHead())
        return;
    // readHead() returns true both for an incomplete head and for a finished one; the phase tells
    // which. After a finished head the body is read at once, as its bytes may be here already and
    // no other readyRead need follow.
    if (phase != Phase::head)
        readBody();
}

void HttpConnection::onClosed()
{
    if (!socket || phase == Phase::done)
        return;
    if (phase == Phase::idle) {
        abort();
        Q_EMIT closedWhileIdle();
        return;
    }
    // What arrived before the close can still be read, and may complete the answer.
    const quint64 current = exchange;
    const QPointer<HttpConnection> self(this);
    if (socket->bytesAvailable() > 0 || !pending.isEmpty()) {
        // One call is enough to drain what is here, since the body loop runs until it finds no
        // more bytes. Afterwards the answer may have ended, broken or been replaced by a handler,
        // and then the close needs no report.
        onReadyRead();
        if (!self || exchange != current || phase == Phase::done || phase == Phase::idle)
            return;
    }
    // Without a length or chunks, the close is what marks the end of the body, so it counts as
    // success.
    if (phase == Phase::untilClose) {
        keepOpen = false;
        endAnswer();
        return;
    }
    // UnknownSocketError is what a socket holds when no error was set, as after a plain
    // disconnect; its text would tell the user nothing.
    const bool remoteClosed = socket->error() == QAbstractSocket::RemoteHostClosedError ||
                              socket->error() == QAbstractSocket::UnknownSocketError;
    breakWith(remoteClosed ? closedMessage : socket->errorString());
}

bool HttpConnection::readHead()
{
    const quint64 current = exchange;
    const QPointer<HttpConnection> self(this);
    while (phase == Phase::head) {
        // This may take body bytes along with the head; they stay in pending for readBody().
        pending += socket->readAll();
        if (!pending.isEmpty())
            anyByteOfAnswer = true;
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) {
            // Checked only while the blank line is missing, so a peer that never ends its head
            // cannot make pending grow without limit.
            if (pending.size() > largestHead) {
                breakWith(malformedMessage);
                return false;
            }
            return true;   // more to come
        }
        std::optional<HttpHead> head = parseHttpHead(QByteArrayView(pending).first(end));
        pending.remove(0, end + 4);
        // 101 would switch to another protocol, which the requests built here do not ask for
        // themselves.
        if (!head || head->status == 101) {
            breakWith(malformedMessage);
            return false;
        }
        // The interim head is already cut from pending, so a 100 and a 200 that came in one block
        // are both parsed in this loop.
        if (head->status < 200)
            continue;   // an interim answer; the real one follows
        if (!startBody(std::move(*head)))
            return false;
        // startBody() also returns true after ending an empty answer, whose handler may have
        // deleted this object or sent the next request.
        if (!self || exchange != current)
            return false;
    }
    return true;
}

bool HttpConnection::startBody(HttpHead head)
{
    // An HTTP/1.0 answer is taken as closing the connection; with 1.1 it stays open unless the
    // server says close.
    keepOpen = head.minorVersion == 1 && !listHas(head.value("Connection"), "close");
    remaining = 0;
    const QByteArray codings = head.value("Transfer-Encoding");
    // These statuses have no body whatever their fields say. With remaining at 0, the answer ends
    // right after the head.
    if (head.status == 204 || head.status == 304) {
        phase = Phase::length;
    } else if (!codings.isEmpty()) {
        // The transfer coding frames the body; a Content-Length beside it means nothing.
        head.remove("Content-Length");
        const QList<QByteArray> list = codings.split(',');
        // Only a final chunked coding marks where the body ends; after any other, the close does.
        if (list.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0) {
            phase = Phase::chunkSize;
        } else {
            phase = Phase::untilClose;
            keepOpen = false;
        }
    } else if (head.has("Content-Length")) {
        const std::optional<qint64> length = announcedLength(head.value("Content-Length"));
        if (!length) {
            breakWith(malformedMessage);
            return false;
        }
        phase = Phase::length;
        remaining = *length;
    } else {
        phase = Phase::untilClose;
        keepOpen = false;
    }
    if (!readingBody) {
        readingBody = true;
        buffers->startReading();
    }
    const quint64 current = exchange;
    const QPointer<HttpConnection> self(this);
    Q_EMIT headArrived(head);
    if (!self || exchange != current)
        return false;
    // No body byte will come to trigger another readyRead, so an empty answer has to be ended
    // here.
    if (phase == Phase::length && remaining == 0)
        endAnswer();
    return true;
}

bool HttpConnection::readBody()
{
    const quint64 current = exchange;
    const QPointer<HttpConnection> self(this);
    auto handOn = [&](const QByteArray& chunk) {
        Q_EMIT bodyArrived(chunk);
        // self is tested first, because exchange may not be read once a handler has deleted this
        // object.
        return self && exchange == current;
    };
    while (true) {
        switch (phase) {
        case Phase::length:
        case Phase::chunkData: {
            QByteArray chunk;
            if (!pending.isEmpty()) {
                // Bytes that came with the head or a chunk line go first to keep the order: with
                // 10 remaining and 4 in pending, this round hands on 4 and the next takes up to 6
                // from the socket.
                chunk = pending.left(qsizetype(std::min<qint64>(remaining, pending.size())));
                pending.remove(0, chunk.size());
            } else {
                // Capped at remaining, so the next chunk line is left in the socket and never
                // mistaken for body.
                const qint64 want = std::min(remaining, socket->bytesAvailable());
                if (want > 0) {
                    chunk = buffers->take(qsizetype(want), qsizetype(socket->readBufferSize()));
                    const qint64 got = socket->read(chunk.data(), want);
                    // A failed read returns -1, which becomes an empty chunk and ends this pass.
                    chunk.truncate(qsizetype(std::max<qint64>(got, 0)));
                }
            }
            if (chunk.isEmpty() && remaining > 0)
                return true;
            remaining -= chunk.size();
            // After false this object may be gone, so the chunk is dropped rather than returned
            // through the buffers member.
            if (!chunk.isEmpty() && !handOn(chunk))
                return false;
            buffers->giveBack(std::move(chunk));
            if (remaining > 0)
                continue;
            if (phase == Phase::chunkData) {
                phase = Phase::chunkEnd;
                continue;
            }
            endAnswer();
            return false;
        }
        case Phase::untilClose: {
            QByteArray chunk = pending.isEmpty() ? socket->readAll() : std::exchange(pending, {}) + socket->readAll();
            if (chunk.isEmpty())
                return true;
            if (!handOn(chunk))
                return false;
            continue;
        }
        case Phase::chunkEnd:
        case Phase::chunkSize: {
            // A bounded read, so little body data passes through pending; what follows the size
            // line is handed on from there by the chunkData case.
            pending += socket->read(largestChunkLine);
            if (phase == Phase::chunkEnd) {
                // The line end after a chunk may be split between packets, so a lone byte waits
                // for the second.
                if (pending.size() < 2)
                    return true;
                if (!pending.startsWith("\r\n")) {
                    breakWith(malformedMessage);
                    return false;
                }
                pending.remove(0, 2);
                phase = Phase::chunkSize;
            }
            const qsizetype lineEnd = pending.indexOf("\r\n");
            if (lineEnd < 0) {
                if (pending.size() >= largestChunkLine) {
                    breakWith(malformedMessage);
                    return false;
                }
                return true;
            }
            QByteArray sizeText = pending.left(lineEnd);
            if (const qsizetype extension = sizeText.indexOf(';'); extension >= 0)
                sizeText.truncate(extension);
            sizeText = sizeText.trimmed();
            // Fifteen hex digits reach at most 2^60 - 1, so the value fits a qint64. "1a;name=x"
            // loses its extension and gives 26.
            bool ok = sizeText.size() <= 15 && !sizeText.isEmpty();
            const qint64 size = ok ? sizeText.toLongLong(&ok, 16) : -1;
            // The parser accepts a sign, so "-5" converts without error and has to be refused by
            // its value.
            if (!ok || size < 0) {
                breakWith(malformedMessage);
                return false;
            }
            pending.remove(0, lineEnd + 2);
            if (size > 0) {
                remaining = size;
                phase = Phase::chunkData;
                continue;
            }
            // The last chunk. Trailer fields, if any, and the blank line after them are not needed: the
            // answer is whole, and the connection is kept only when that blank line is here already.
            pending += socket->readAll();
            if (pending.startsWith("\r\n"))
                pending.remove(0, 2);
            else if (const qsizetype trailerEnd = pending.indexOf("\r\n\r\n"); trailerEnd >= 0)
                pending.remove(0, trailerEnd + 4);
            else
                keepOpen = false;
            endAnswer();
            return false;
        }
        case Phase::idle:
        case Phase::connecting:
        case Phase::head:
        case Phase::done:
            return true;
        }
    }
}

void HttpConnection::endAnswer()
{
    // Counted before the signal, so that wasReused() is already true for a request sent from the
    // handler.
    ++answersDone;
    stopReadingBody();
    // Leftover bytes belong to no request, and the next one would read them as the start of its
    // answer, so such a connection is closed.
    const bool reusable = keepOpen && pending.isEmpty() && socket && socket->bytesAvailable() == 0 &&
                          socket->state() == QAbstractSocket::ConnectedState;
    if (reusable)
        phase = Phase::idle;
    else
        abort();
    // Emitted last, with the phase settled: a handler may send again, hand the connection to a
    // pool or delete it.
    Q_EMIT answerEnded();
}

void HttpConnection::stopReadingBody()
{
    // The flag is cleared as it is read, so the abort() that can follow in endAnswer() does not
    // count the same reader out twice.
    if (std::exchange(readingBody, false))
        buffers->stopReading();
}

void HttpConnection::breakWith(const QString& message)
{
    const bool beforeAnswer = !anyByteOfAnswer;
    // Closed before the signal, so the handler finds no live socket and nothing here runs after
    // it.
    abort();
    Q_EMIT broken(message, beforeAnswer);
}
