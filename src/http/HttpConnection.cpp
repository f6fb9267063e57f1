#include "http/HttpConnection.h"

#include "http/ReceiveBuffers.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QStringList>
#include <QTcpSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Far above any real answer's head or chunk-size line; a peer that sends more is not a server we know.
constexpr qsizetype largestHead = 64 * 1024;
constexpr qsizetype largestChunkLine = 1024;
// Fifteen hexadecimal digits: below 2^60, so no sum of sizes overflows.
constexpr qsizetype largestChunkDigits = 15;
// Chunks below this size are read in blocks and their data handed on together, in pieces of about
// handOnBytes; larger ones go from the socket straight into receive buffers.
constexpr qint64 smallChunkBytes = 4 * 1024;
constexpr qint64 smallChunksBlock = 16 * 1024;
constexpr qsizetype handOnBytes = 64 * 1024;

HttpError protocolError(const QString& message = httpNotHttpMessage)
{
    return {HttpError::Kind::protocol, message};
}

// A decimal count: digits only, at most 2^60.
std::optional<qint64> decimalCount(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A Content-Length: one count, or a list of one count repeated (as some proxies send); nothing else.
std::optional<qint64> announcedLength(const QByteArray& value)
{
    std::optional<qint64> length;
    for (const QByteArray& item : value.split(',')) {
        const std::optional<qint64> count = decimalCount(item.trimmed());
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

// A chunk-size line without its CRLF: hexadecimal digits, then optional extensions after ";" (blanks
// allowed before it). Nothing for anything else: a sign, "0x", a blank inside, a NUL, too many digits.
std::optional<qint64> chunkSize(QByteArrayView line)
{
    QByteArrayView digits = line;
    if (const qsizetype extension = line.indexOf(';'); extension >= 0) {
        if (!isFieldValue(line.sliced(extension)))
            return std::nullopt;
        digits = line.first(extension);
        while (!digits.isEmpty() && (digits.back() == ' ' || digits.back() == '\t'))
            digits.chop(1);
    }
    if (digits.isEmpty() || digits.size() > largestChunkDigits)
        return std::nullopt;
    qint64 size = 0;
    for (const char c : digits) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        size = size * 16 + digit;
    }
    return size;
}

// The proxy the system (or the application) names for url, as Qt's network access would use it: the
// first one of the list this connection can speak through, else none. A server on this machine is
// always reached directly.
QNetworkProxy proxyFor(const QUrl& url, bool secure)
{
    if (isLocalHost(url.host()))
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

HttpConnection::HttpConnection(const HttpOrigin& origin, std::shared_ptr<ReceiveBuffers> receiveBuffers,
                               QObject* parent)
    : QObject(parent), target(origin), buffers(std::move(receiveBuffers))
{
}

HttpConnection::~HttpConnection()
{
    stopReadingBody();
    forgetCloseWatch();
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
}

QByteArray HttpConnection::proxyAuthorization() const
{
    if (proxy.user().isEmpty())
        return {};
    return "Proxy-Authorization: Basic " + (proxy.user() + QLatin1Char(':') + proxy.password()).toUtf8().toBase64() +
           "\r\n";
}

void HttpConnection::send(const QByteArray& method, const QByteArray& pathAndQuery, const QByteArray& fieldLines,
                          const QByteArray& body, qint64 readBufferBytes)
{
    ++exchange;
    pending.clear();
    anyByteOfAnswer = false;
    keepOpen = false;
    const bool opening = !socket;
    if (opening)
        chooseRoute();
    QByteArray requestTarget = pathAndQuery;
    QByteArray proxyFields;
    if (askProxyDirectly) {
        requestTarget = "http://" + target.authority() + pathAndQuery;
        proxyFields = proxyAuthorization();
    }
    const QByteArray bodyFields = body.isEmpty() && method == "GET"
                                      ? QByteArray()
                                      : "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    pendingRequest = method + ' ' + requestTarget + " HTTP/1.1\r\nHost: " + target.authority() + "\r\n" + fieldLines +
                     proxyFields + bodyFields + "\r\n" + body;
    // Ready before connecting: a socket may report the connection made before connectToHost returns.
    phase = Phase::connecting;
    if (opening) {
        openSocket(readBufferBytes);   // the request goes once the connection is up
    } else {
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
    const bool httpProxy = proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy;
    askProxyDirectly = !target.secure && httpProxy;
    tunnelled = target.secure && httpProxy;
}

void HttpConnection::openSocket(qint64 readBufferBytes)
{
    certificateErrors.clear();
    if (target.secure) {
        // Certificate errors are not ignored: the handshake fails and errorOccurred follows.
        auto* tls = new QSslSocket(this);
        connect(tls, &QSslSocket::encrypted, this, &HttpConnection::writeRequest);
        connect(tls, &QSslSocket::sslErrors, this,
                [this](const QList<QSslError>& errors) { certificateErrors = errors; });
        if (tunnelled)
            connect(tls, &QSslSocket::connected, this, &HttpConnection::writeConnect);
        socket = tls;
    } else {
        auto* tcp = new QTcpSocket(this);
        connect(tcp, &QTcpSocket::connected, this, &HttpConnection::writeRequest);
        socket = tcp;
    }
    socket->setReadBufferSize(readBufferBytes);
    connect(socket, &QAbstractSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpConnection::onClosed);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpConnection::onClosed);
    if (askProxyDirectly || tunnelled) {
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

void HttpConnection::writeConnect()
{
    if (phase != Phase::connecting)
        return;
    phase = Phase::tunnel;
    socket->write("CONNECT " + target.authority() + (target.port == 443 ? ":443" : "") +
                  " HTTP/1.1\r\nHost: " + target.authority() + "\r\n" + proxyAuthorization() + "\r\n");
}

void HttpConnection::writeRequest()
{
    if (phase != Phase::connecting)
        return;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    phase = Phase::head;
    socket->write(pendingRequest);
    pendingRequest.clear();
}

void HttpConnection::abort()
{
    ++exchange;
    phase = Phase::done;
    pending.clear();
    stopReadingBody();
    forgetCloseWatch();
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
}

bool HttpConnection::isIdle() const
{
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
    if (phase == Phase::tunnel) {
        readTunnelAnswer();
        return;
    }
    if (phase == Phase::connecting || phase == Phase::done)
        return;
    if (phase == Phase::head && !readHead())
        return;
    if (phase != Phase::head)
        readBody();
}

bool HttpConnection::readTunnelAnswer()
{
    // Only the head: a proxy that grants the tunnel sends nothing more before the TLS handshake.
    pending += socket->read(largestHead + 4 - pending.size());
    const qsizetype end = pending.indexOf("\r\n\r\n");
    if (end < 0) {
        if (pending.size() > largestHead)
            breakWith(protocolError(QStringLiteral("The proxy sent an answer that is not HTTP.")));
        return false;
    }
    const std::optional<HttpHead> head = parseHttpHead(QByteArrayView(pending).first(end));
    const bool extra = pending.size() > end + 4 || socket->bytesAvailable() > 0;
    pending.clear();
    if (!head || extra) {
        breakWith(protocolError(QStringLiteral("The proxy sent an answer that is not HTTP.")));
        return false;
    }
    if (head->status < 200 || head->status > 299) {
        const QString reason = head->status == 407 ? QStringLiteral("it asks for a user name and password (HTTP 407)")
                                                   : QStringLiteral("HTTP %1").arg(head->status);
        breakWith({HttpError::Kind::proxy,
                   QStringLiteral("The proxy refused to connect to %1: %2.").arg(target.host, reason)});
        return false;
    }
    phase = Phase::connecting;
    auto* tls = static_cast<QSslSocket*>(socket);
    tls->setPeerVerifyName(target.host);
    tls->startClientEncryption();
    return true;
}

HttpError HttpConnection::socketError() const
{
    const QAbstractSocket::SocketError error = socket->error();
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::UnknownSocketError:
        if (tunnelled && phase == Phase::tunnel)
            return {HttpError::Kind::network, QStringLiteral("The proxy closed the connection.")};
        return {HttpError::Kind::network, httpClosedMessage};
    case QAbstractSocket::SslHandshakeFailedError: {
        QStringList reasons;
        for (const QSslError& certificateError : certificateErrors)
            reasons.append(certificateError.errorString());
        reasons.removeDuplicates();
        if (reasons.isEmpty())
            return {HttpError::Kind::network,
                    QStringLiteral("The secure connection to %1 failed: %2").arg(target.host, socket->errorString())};
        return {HttpError::Kind::certificate, QStringLiteral("The certificate of %1 is not trusted: %2.")
                                                  .arg(target.host, reasons.join(QStringLiteral("; ")))};
    }
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return {HttpError::Kind::proxy, QStringLiteral("The proxy refused to connect to %1: it asks for a user "
                                                       "name and password.")
                                            .arg(target.host)};
    case QAbstractSocket::SocketTimeoutError:
        return {HttpError::Kind::timedOut, httpTimedOutMessage};
    default:
        return {HttpError::Kind::network, socket->errorString()};
    }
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
        onReadyRead();
        if (!self || exchange != current || phase == Phase::done || phase == Phase::idle)
            return;
    }
    if (phase == Phase::untilClose) {
        // A body framed by the close is whole only when the server ended it: a reset cuts it.
        if (closedCleanly()) {
            keepOpen = false;
            endAnswer();
            return;
        }
        breakWith({HttpError::Kind::network, QStringLiteral("The connection was reset before the answer ended.")});
        return;
    }
    breakWith(socketError());
}

bool HttpConnection::closedCleanly() const
{
    const QAbstractSocket::SocketError error = socket->error();
    if (error != QAbstractSocket::RemoteHostClosedError && error != QAbstractSocket::UnknownSocketError)
        return false;
    // Qt reads a reset as an end of stream. The second descriptor kept the socket open, so the kernel
    // still tells: after the server's FIN it waits for our close, after a reset it is closed.
    if (closeWatch < 0)
        return true;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(closeWatch, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return true;
    return info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_LAST_ACK;
}

void HttpConnection::forgetCloseWatch()
{
    if (closeWatch >= 0)
        ::close(closeWatch);
    closeWatch = -1;
}

bool HttpConnection::readHead()
{
    const quint64 current = exchange;
    const QPointer<HttpConnection> self(this);
    while (phase == Phase::head) {
        pending += socket->readAll();
        if (!pending.isEmpty())
            anyByteOfAnswer = true;
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) {
            if (pending.size() > largestHead) {
                breakWith(protocolError());
                return false;
            }
            return true;   // more to come
        }
        std::optional<HttpHead> head = parseHttpHead(QByteArrayView(pending).first(end));
        pending.remove(0, end + 4);
        if (!head || head->status == 101) {
            breakWith(protocolError());
            return false;
        }
        if (head->status < 200)
            continue;   // an interim answer; the real one follows
        if (askProxyDirectly && head->status == 407) {
            breakWith({HttpError::Kind::proxy,
                       QStringLiteral("The proxy refused to ask %1: it asks for a user name and password (HTTP 407).")
                           .arg(target.host)});
            return false;
        }
        if (!startBody(std::move(*head)))
            return false;
        if (!self || exchange != current)
            return false;
    }
    return true;
}

bool HttpConnection::startBody(HttpHead head)
{
    keepOpen = head.minorVersion == 1 && !listHas(head.value("Connection"), "close");
    remaining = 0;
    smallChunks = false;
    if (head.status == 204 || head.status == 304) {
        phase = Phase::length;
    } else if (head.has("Transfer-Encoding")) {
        // Two framings at once is how requests are smuggled past a proxy: neither is trusted.
        if (head.has("Content-Length")) {
            breakWith({HttpError::Kind::framing,
                       QStringLiteral("The server framed its answer both by its length and by chunks.")});
            return false;
        }
        const QByteArray codings = head.value("Transfer-Encoding");
        if (codings.trimmed().compare("chunked", Qt::CaseInsensitive) != 0) {
            breakWith({HttpError::Kind::framing,
                       QStringLiteral("The server sent its answer in a transfer coding that cannot be read (%1).")
                           .arg(QString::fromLatin1(codings))});
            return false;
        }
        phase = Phase::chunkSize;
    } else if (head.has("Content-Length")) {
        const std::optional<qint64> length = announcedLength(head.value("Content-Length"));
        if (!length) {
            breakWith({HttpError::Kind::framing, QStringLiteral("The server announced its answer's length wrongly.")});
            return false;
        }
        phase = Phase::length;
        remaining = *length;
    } else {
        phase = Phase::untilClose;
        keepOpen = false;
        if (const qintptr descriptor = socket->socketDescriptor(); descriptor >= 0)
            closeWatch = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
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
        return self && exchange == current;
    };
    // The data of chunks read from pending, handed on together: a server's tiny chunks cost a few
    // bytes of parsing each, not a signal and an allocation each. at counts the bytes of pending used.
    QByteArray decoded;
    qsizetype at = 0;
    // Drops what was used of pending and hands decoded on; false when a handler ended the exchange.
    auto settle = [&] {
        pending.remove(0, at);
        at = 0;
        return decoded.isEmpty() || handOn(std::exchange(decoded, QByteArray()));
    };
    // Reads more of the framing: a chunk-size line at most, or, while the chunks are small, a block of
    // them. False when nothing more has arrived yet.
    auto refill = [&] {
        pending.remove(0, at);
        at = 0;
        const QByteArray more = socket->read(smallChunks ? smallChunksBlock : largestChunkLine);
        pending += more;
        return !more.isEmpty();
    };
    // What came before the fault is handed on first.
    auto breakAfter = [&](const HttpError& error) {
        if (settle())
            breakWith(error);
        return false;
    };
    while (true) {
        switch (phase) {
        case Phase::length: {
            QByteArray chunk;
            if (!pending.isEmpty()) {
                chunk = pending.left(qsizetype(std::min<qint64>(remaining, pending.size())));
                pending.remove(0, chunk.size());
            } else {
                const qint64 want = std::min(remaining, socket->bytesAvailable());
                if (want > 0) {
                    chunk = buffers->take(qsizetype(want), qsizetype(socket->readBufferSize()));
                    const qint64 got = socket->read(chunk.data(), want);
                    chunk.truncate(qsizetype(std::max<qint64>(got, 0)));
                }
            }
            if (chunk.isEmpty() && remaining > 0)
                return true;
            remaining -= chunk.size();
            if (!chunk.isEmpty() && !handOn(chunk))
                return false;
            buffers->giveBack(std::move(chunk));
            if (remaining > 0)
                continue;
            endAnswer();
            return false;
        }
        case Phase::chunkData: {
            if (const qsizetype buffered = pending.size() - at; buffered > 0) {
                const auto used = qsizetype(std::min<qint64>(remaining, buffered));
                if (decoded.isEmpty())
                    decoded.reserve(handOnBytes);
                decoded.append(pending.constData() + at, used);
                at += used;
                remaining -= used;
                if (remaining == 0)
                    phase = Phase::chunkEnd;
                if (decoded.size() >= handOnBytes && !settle())
                    return false;
                continue;
            }
            // A large chunk's data comes straight from the socket into a receive buffer.
            if (!settle())
                return false;
            const qint64 want = std::min(remaining, socket->bytesAvailable());
            if (want <= 0)
                return true;
            QByteArray chunk = buffers->take(qsizetype(want), qsizetype(socket->readBufferSize()));
            const qint64 got = socket->read(chunk.data(), want);
            chunk.truncate(qsizetype(std::max<qint64>(got, 0)));
            if (chunk.isEmpty())
                return true;
            remaining -= chunk.size();
            if (!handOn(chunk))
                return false;
            buffers->giveBack(std::move(chunk));
            if (remaining == 0)
                phase = Phase::chunkEnd;
            continue;
        }
        case Phase::untilClose: {
            QByteArray chunk = pending.isEmpty() ? socket->readAll() : std::exchange(pending, {}) + socket->readAll();
            if (chunk.isEmpty())
                return true;
            if (!handOn(chunk))
                return false;
            continue;
        }
        case Phase::chunkEnd: {
            if (pending.size() - at < 2) {
                if (!refill())
                    return settle();
                continue;
            }
            if (pending.at(at) != '\r' || pending.at(at + 1) != '\n')
                return breakAfter(protocolError());
            at += 2;
            phase = Phase::chunkSize;
            continue;
        }
        case Phase::chunkSize: {
            const qsizetype lineEnd = pending.indexOf("\r\n", at);
            if (lineEnd < 0 || lineEnd - at >= largestChunkLine) {
                if (pending.size() - at >= largestChunkLine)
                    return breakAfter(protocolError());
                if (!refill())
                    return settle();
                continue;
            }
            const std::optional<qint64> size = chunkSize(QByteArrayView(pending).sliced(at, lineEnd - at));
            if (!size)
                return breakAfter(protocolError(QStringLiteral("The server sent a chunk size that is not one.")));
            at = lineEnd + 2;
            smallChunks = *size < smallChunkBytes;
            if (*size > 0) {
                remaining = *size;
                phase = Phase::chunkData;
                continue;
            }
            // The last chunk. Trailer fields, if any, and the blank line after them are not needed: the
            // answer is whole, and the connection is kept only when that blank line is here already.
            if (!settle())
                return false;
            pending += socket->read(largestHead);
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
        case Phase::tunnel:
        case Phase::head:
        case Phase::done:
            return settle();
        }
    }
}

void HttpConnection::endAnswer()
{
    ++answersDone;
    stopReadingBody();
    forgetCloseWatch();
    const bool reusable = keepOpen && pending.isEmpty() && socket && socket->bytesAvailable() == 0 &&
                          socket->state() == QAbstractSocket::ConnectedState;
    if (reusable)
        phase = Phase::idle;
    else
        abort();
    Q_EMIT answerEnded();
}

void HttpConnection::stopReadingBody()
{
    if (std::exchange(readingBody, false))
        buffers->stopReading();
}

void HttpConnection::breakWith(const HttpError& error)
{
    const bool beforeAnswer = !anyByteOfAnswer;
    abort();
    Q_EMIT broken(error, beforeAnswer);
}
