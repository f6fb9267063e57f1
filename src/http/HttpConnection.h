#pragma once

#include "http/HttpError.h"
#include "http/HttpHead.h"
#include "http/HttpOrigin.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <memory>

class QAbstractSocket;
class ReceiveBuffers;

// One persistent HTTP/1.1 connection to one origin, over TLS for https (verified against the
// system's certificate authorities and the host's name), through the proxy the system names for the
// origin as Qt's own requests would go (an HTTP proxy is asked for a plain http URL directly and
// tunnels https through CONNECT, whose answer is read here under the same bounds as any head; a SOCKS
// proxy tunnels both), that carries one request at a time and reads its answer in blocks: the head,
// then the body decoded from its framing, handed on as it arrives. Interim 1xx answers are skipped.
// The socket holds at most the read buffer given with the request, so a consumer that reads slower
// than the network holds the sender back instead of growing memory.
//
// Framing is read as RFC 9112 says, and anything else breaks the answer and closes the connection:
// a Content-Length (one count, or the same count repeated), or exactly the transfer coding
// "chunked" (chunk sizes of hexadecimal digits only, at most 2^60), never both; without either the
// body ends with the connection, and is whole only when the server closed it cleanly (a reset cuts it).
//
// A handler may abort() from any signal; nothing more is emitted after it. Lives on the thread that
// made it (the main thread, or a probe's worker running its own event loop).
class HttpConnection : public QObject {
    Q_OBJECT
public:
    // Bodies are read into buffers from receiveBuffers, which the connections of one pool share.
    HttpConnection(const HttpOrigin& origin, std::shared_ptr<ReceiveBuffers> receiveBuffers, QObject* parent = nullptr);
    ~HttpConnection() override;

    const HttpOrigin& origin() const { return target; }

    // Sends method pathAndQuery (origin-form: "/a/b?c") with Host, fieldLines (each "Name: value\r\n")
    // and body (with its Content-Length when not empty), and reads its answer, connecting first when
    // the connection is not open yet. Only on a connection that is idle (fresh, or whose last answer
    // ended in full and left it open).
    void send(const QByteArray& method, const QByteArray& pathAndQuery, const QByteArray& fieldLines,
              const QByteArray& body, qint64 readBufferBytes);
    // Closes the connection at once; it cannot be used again.
    void abort();

    // Open, with no request in flight and nothing left unread: a new request may go.
    bool isIdle() const;
    // Some earlier answer came in full on this connection: a close before the next answer's first byte
    // is likely the server dropping a connection it kept open too long, not a failure of the request.
    bool wasReused() const { return answersDone > 0; }

Q_SIGNALS:
    void headArrived(const HttpHead& head);
    void bodyArrived(const QByteArray& chunk);
    // The answer ended in full. The connection is idle now if the server keeps it open.
    void answerEnded();
    // The connection failed or closed before the answer ended; no byte of the answer had arrived when
    // beforeAnswer is true. The connection is closed.
    void broken(const HttpError& error, bool beforeAnswer);
    // The server closed the connection while no request was in flight.
    void closedWhileIdle();

private:
    enum class Phase { idle, connecting, tunnel, head, length, chunkSize, chunkData, chunkEnd, untilClose, done };

    // Picks the proxy, if any, a new connection to the origin goes through.
    void chooseRoute();
    void openSocket(qint64 readBufferBytes);
    void writeRequest();
    // Asks the HTTP proxy for a tunnel to the origin, and reads its answer.
    void writeConnect();
    bool readTunnelAnswer();
    QByteArray proxyAuthorization() const;
    void onReadyRead();
    void onClosed();
    // Reads what has arrived; false when a handler aborted or the answer broke.
    bool readHead();
    bool readBody();
    bool startBody(HttpHead head);
    void endAnswer();
    void stopReadingBody();
    // The error the socket reports, in words that name the host and the reason.
    HttpError socketError() const;
    // After the server closed the connection: true when it did so cleanly (not by a reset).
    bool closedCleanly() const;
    void forgetCloseWatch();
    void breakWith(const HttpError& error);

    HttpOrigin target;
    QAbstractSocket* socket = nullptr;
    QNetworkProxy proxy{QNetworkProxy::NoProxy};
    bool askProxyDirectly = false;   // plain http through an HTTP proxy: requests name the absolute URL
    bool tunnelled = false;   // https through an HTTP proxy: CONNECT first, then TLS inside
    QList<QSslError> certificateErrors;   // what the last handshake found wrong
    int closeWatch = -1;   // a second descriptor of a close-delimited body's socket, to tell FIN from reset
    QByteArray pendingRequest;
    QByteArray pending;   // received, not yet handed on
    std::shared_ptr<ReceiveBuffers> buffers;
    bool readingBody = false;   // counted among the readers of buffers
    Phase phase = Phase::idle;
    qint64 remaining = 0;   // bytes left of a Content-Length body or of the current chunk
    bool keepOpen = false;   // the current answer lets the connection carry another request
    bool smallChunks = false;   // the last chunk was small: the framing is read in blocks
    bool anyByteOfAnswer = false;
    int answersDone = 0;
    quint64 exchange = 0;   // counts sends and aborts: a signal handler that ends the exchange is noticed
};
