#pragma once

// Internal to the download library.

#include "download/Transfer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// The most redirects one request chain follows.
inline constexpr int maxRedirects = 20;

// One GET of a file's bytes with what every answer to it needs, for the one-stream transfer and the
// range connections alike: the request every hop sends (no cache, no decompression, HTTP/1.1, the
// hub token for the hub's origin only), redirects followed by hand (a relative Location resolved,
// http(s) only, at most maxRedirects per chain, each hop asking for the same range with the same
// validator), a bounded read buffer, an idle deadline, the status read once per answer, the body
// handed on as it arrives and, when the answer ends, whatever was still buffered before the end is
// reported. The owner decides what an answer means.
//
// A handler may stop() or send() again from any signal: the rest of that answer is then dropped
// silently. The reply a signal hands over is valid during the emission only. Lives on the main thread.
class HttpGet : public QObject {
    Q_OBJECT
public:
    // Sends on network; each answer is read through bufferBytes at most, and one that brings no byte
    // for idleMs fails (timedOutMessage).
    HttpGet(QNetworkAccessManager& network, qint64 bufferBytes, int idleMs, QObject* parent = nullptr);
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
    void answered(QNetworkReply* reply);
    // Bytes of a 2xx answer's body, in order.
    void bodyData(const QByteArray& chunk);
    // A 2xx answer ended, every byte of it handed on; the reply tells whether the network broke it off.
    void bodyEnded(QNetworkReply* reply);
    // A redirect answered; it is followed once the handlers return, unless one of them stops or sends again.
    void redirectAnswered(QNetworkReply* reply);
    // The chain ended without a file: a redirect to a bad address or too many of them, no byte for
    // idleMs, or a final answer that is not 2xx (outcomeWithoutFile). The answer is dropped already.
    void failed(const TransferOutcome& outcome);

private:
    void sendHop(const QUrl& target);
    void dropReply();
    // Reads the status of the current answer once; false when a handler ended the answer.
    bool readStatus();
    // Hands on what the current answer has buffered; false when a handler ended the answer.
    bool readBody();
    void onReadyRead();
    void onReplyFinished();
    void followRedirect();
    void fail(const TransferOutcome& outcome);

    QNetworkAccessManager& network;
    const qint64 bufferSize;
    const int idleLimitMs;

    QPointer<QNetworkReply> reply;
    QUrl requestUrl;
    QByteArray range;
    QByteArray ifRange;
    int redirectCount = 0;
    quint64 chain = 0;   // counts send() and stop() calls: a failure found before sending belongs to one chain
    bool statusRead = false;
    bool replyIsBody = false;   // the current answer is 2xx: its body is the file's
    QTimer idleTimer;
};
