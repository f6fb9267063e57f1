#pragma once

// Internal to the download library.

#include "download/HttpHead.h"
#include "download/Transfer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <optional>

class HttpConnection;
class HttpConnectionPool;

// The most redirects one request chain follows.
inline constexpr int maxRedirects = 20;

// One GET of a file's bytes with what every answer to it needs, for the one-stream transfer and the
// range connections alike: the request every hop sends (no decompression, HTTP/1.1, the hub token for
// the hub's origin only), sent on a kept-open connection to the hop's origin when the pool has one
// (and once more on a new connection when a kept one turns out closed), redirects followed by hand
// (a relative Location resolved, http(s) only, at most maxRedirects per chain, each hop asking for the
// same range with the same validator), a bounded read buffer, an idle deadline, and the body handed
// on as it arrives. The owner decides what an answer means.
//
// A handler may stop() or send() again from any signal: the rest of that answer is then dropped
// silently. Lives on the main thread.
class HttpGet : public QObject {
    Q_OBJECT
public:
    // Sends on connections of pool; each answer is read through bufferBytes at most, and one that
    // brings no byte for idleMs fails (timedOutMessage).
    HttpGet(HttpConnectionPool& pool, qint64 bufferBytes, int idleMs, QObject* parent = nullptr);
    ~HttpGet() override;

    // Begins a new chain: drops the current answer, if any, and sends GET target with rangeHeader
    // ("bytes=N-" or "bytes=N-M") and validator (If-Range) when they are not empty. A target that is
    // not http(s) fails (badRedirectMessage) once the event loop runs.
    void send(const QUrl& target, const QByteArray& rangeHeader = {}, const QByteArray& validator = {});
    // Drops the current answer and its deadline: no signal until the next send.
    void stop();
    // The address the current hop was sent to.
    QUrl url() const { return requestUrl; }

Q_SIGNALS:
    // The answer's status is 2xx: its body follows in bodyData unless a handler stops or sends again.
    void answered(const HttpHead& head);
    // Bytes of a 2xx answer's body, in order.
    void bodyData(const QByteArray& chunk);
    // A 2xx answer ended, every byte of it handed on: in full when networkError is empty, else where
    // the network broke it off.
    void bodyEnded(const QString& networkError);
    // A redirect answered; it is followed once the handlers return, unless one of them stops or sends again.
    void redirectAnswered(const HttpHead& head);
    // The chain ended without a file: a redirect to a bad address or too many of them, no byte for
    // idleMs, or a final answer that is not 2xx (outcomeWithoutFile). The answer is dropped already.
    void failed(const TransferOutcome& outcome);

private:
    void sendHop(const QUrl& target, bool newConnection = false);
    void dropConnection();
    // Hands a connection whose answer ended back to the pool, for the next request to its origin.
    void releaseConnection();
    // The fields of the current hop's request beside Host, each "Name: value\r\n".
    QByteArray requestFields() const;
    void onHead(const HttpHead& head);
    void onBody(const QByteArray& chunk);
    void onAnswerEnded();
    void onBroken(const QString& message, bool beforeAnswer);
    // The answer that is not the file, once it is over: a redirect is followed, anything else fails.
    void endWithoutFile();
    void fail(const TransferOutcome& outcome);

    QPointer<HttpConnectionPool> pool;
    const qint64 bufferSize;
    const int idleLimitMs;

    QPointer<HttpConnection> connection;
    QUrl requestUrl;
    QByteArray range;
    QByteArray ifRange;
    QByteArray authorization;   // the current hop's Authorization value; empty when it carries none
    int redirectCount = 0;
    quint64 chain = 0;   // counts send() and stop() calls: a failure found before sending belongs to one chain
    std::optional<HttpHead> answer;   // the current answer's head, once it arrived
    bool answerIsBody = false;   // the current answer is 2xx: its body is the file's
    bool resentOnNewConnection = false;
    QTimer idleTimer;
};
