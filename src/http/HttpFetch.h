#pragma once

#include "http/HttpError.h"
#include "http/HttpGet.h"
#include "http/HttpHead.h"
#include "http/HttpPolicy.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <optional>

class HttpConnectionPool;

// The whole answer to one request kept in memory: its head and body, or the error that ended it.
struct HttpResult {
    std::optional<HttpHead> head;   // absent when error is set
    QByteArray body;
    std::optional<HttpError> error;

    int status() const { return head ? head->status : 0; }
};

// One request whose answer, of any status, is read whole into memory under the policy's bounds: a
// body longer than largestBody (announced or as it arrives) ends it at once with HttpError::tooLarge,
// so an endless answer costs no more than that. Emits finished exactly once per send unless stopped.
// Lives on the thread that made it, whose event loop must run.
class HttpFetch : public QObject {
    Q_OBJECT
public:
    HttpFetch(HttpConnectionPool& pool, HttpPolicy policy, QObject* parent = nullptr);

    void send(const QUrl& url, const QByteArray& method = "GET", const QByteArray& body = {});
    // Drops the exchange: no finished signal for it.
    void stop();

Q_SIGNALS:
    void finished(const HttpResult& result);

private:
    void onAnswered(const HttpHead& head);
    void onBodyData(const QByteArray& chunk);
    void onBodyEnded(const QString& networkError);
    void onFailed(const HttpFailure& failure);
    void finishWith(HttpResult result);
    void failTooLarge();

    HttpGet get;
    HttpResult current;
};

// Sends one request on the calling thread and waits, running that thread's event loop, until its
// answer is in or the policy's whole deadline has passed (which it must set). For threads that may
// block, such as a probe's worker; its connection is its own and closes when it returns.
HttpResult fetchAndWait(const QUrl& url, const HttpPolicy& policy);
