#pragma once

#include "http/HttpError.h"
#include "http/HttpHead.h"
#include "http/HttpPolicy.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <optional>

class HttpConnection;
class HttpConnectionPool;

// How a request chain ended without a body to read: a final answer the use does not read (not 2xx;
// its body was read off the connection and dropped), or an error.
struct HttpFailure {
    std::optional<HttpHead> answer;
    HttpError error;   // when there is no answer
};

// One request with what every answer to it needs: the fields of the use's policy on every hop (those
// of an origin only on a hop to it), sent on a kept-open connection to the hop's origin when the pool
// has one (and once more on a new connection when a kept one turns out closed), redirects followed by
// hand as the policy allows (a relative Location resolved, at most maxRedirects per chain, each hop
// sending the same fields and body), a bounded read buffer, an idle and a whole deadline, and the body
// handed on as it arrives. The owner decides what an answer means.
//
// A handler may stop() or send() again from any signal: the rest of that answer is then dropped
// silently. Lives on the thread that made it, whose event loop must run.
class HttpGet : public QObject {
    Q_OBJECT
public:
    using Fields = QList<QPair<QByteArray, QByteArray>>;

    HttpGet(HttpConnectionPool& pool, HttpPolicy policy, QObject* parent = nullptr);
    ~HttpGet() override;

    // Begins a new chain: drops the current answer, if any, and sends method target with the policy's
    // fields and these (each left out when its value could end a line). A target that is not http(s)
    // fails (HttpError::badAddress) once the event loop runs.
    void send(const QUrl& target, const Fields& fields = {}, const QByteArray& method = "GET",
              const QByteArray& body = {});
    // Drops the current answer and its deadlines: no signal until the next send.
    void stop();
    // The address the current hop was sent to.
    QUrl url() const { return requestUrl; }
    const HttpPolicy& policy() const { return rules; }

Q_SIGNALS:
    // The final answer's status is 2xx (or any, with deliversEveryStatus): its body follows in bodyData
    // unless a handler stops or sends again.
    void answered(const HttpHead& head);
    // Bytes of the final answer's body, in order.
    void bodyData(const QByteArray& chunk);
    // The final answer ended, every byte of it handed on: in full when networkError is empty, else where
    // the network or broken framing cut it off.
    void bodyEnded(const QString& networkError);
    // A redirect answered; it is followed once the handlers return, unless one of them stops or sends again.
    void redirectAnswered(const HttpHead& head);
    // The chain ended without a body to read. The answer is dropped already.
    void failed(const HttpFailure& failure);

private:
    void sendHop(const QUrl& target, bool newConnection = false);
    void dropConnection();
    // Hands a connection whose answer ended back to the pool, for the next request to its origin.
    void releaseConnection();
    bool isFinal(const HttpHead& head) const;
    void noteActivity();
    void onIdleTimer();
    void onHead(const HttpHead& head);
    void onBody(const QByteArray& chunk);
    void onAnswerEnded();
    void onBroken(const HttpError& error, bool beforeAnswer);
    // The answer that is not read, once it is over: a redirect is followed, anything else fails.
    void endWithoutBody();
    void fail(const HttpFailure& failure);
    void failWith(HttpError::Kind kind, const QString& message);

    QPointer<HttpConnectionPool> pool;
    const HttpPolicy rules;

    QPointer<HttpConnection> connection;
    QUrl chainStart;
    QUrl requestUrl;
    QByteArray fieldLines;   // this chain's own, checked
    QByteArray requestMethod;
    QByteArray requestBody;
    int redirectCount = 0;
    quint64 chain = 0;   // counts send() and stop() calls: a failure found before sending belongs to one chain
    std::optional<HttpHead> answer;   // the current answer's head, once it arrived
    bool answerIsBody = false;   // the current answer is the final one: its body is handed on
    bool resentOnNewConnection = false;
    QTimer idleTimer;
    QElapsedTimer lastActivity;   // since the last byte of an answer, or the hop's request
    QTimer wholeTimer;
};
