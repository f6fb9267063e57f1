#pragma once

#include "hub/HubJson.h"
#include "hub/HubOutcome.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QNetworkReply;
class QNetworkRequest;

// The common part of every hub operation's call object: it owns the operation's network reply and
// makes sure a result reaches the caller at most once and never after cancel().
//
// Lifetime: a call releases itself (deleteLater) once it has emitted its finished signal or was
// cancelled. Callers keep it in a QPointer. Destroying a call early (for example as a child of a
// destroyed owner) aborts its request and emits nothing. Calls live on the main thread.
class HubCall : public QObject {
    Q_OBJECT
public:
    // The most redirects one request follows.
    static constexpr int maxRedirects = 20;

    ~HubCall() override;

    // Aborts the request in flight; finished is never emitted afterwards. Safe to call at any time,
    // also from a slot connected to finished (then it only releases the call).
    void cancel();
    bool isCancelled() const { return cancelled; }

protected:
    HubCall();

    // Whether a request to url may be sent: a valid http(s) URL with a host.
    static bool isHubURL(const QUrl& url);

    // The body of a DataOutcome decoded as JSON by decode; a parse or decode failure is
    // APIError::decoding with the reader's message, and an earlier error passes through.
    template <typename T>
    static HubOutcome<T> decoded(const DataOutcome& body, std::optional<T> (*decode)(const QJsonValue&, QString*))
    {
        if (!body)
            return body.error();
        QString error;
        const std::optional<QJsonValue> json = parseJsonBody(body.value(), &error);
        if (!json)
            return APIError::decoding(error);
        std::optional<T> value = decode(*json, &error);
        if (!value)
            return APIError::decoding(error);
        return std::move(*value);
    }

    // The request step shared by the API operations: a GET of url with the given transfer timeout and
    // "Accept: application/json" on the shared network manager. handle receives the body on a 2xx
    // answer, APIError::http for any other status, APIError::network for a transport failure
    // (timeout included) and APIError::badResponse for a URL that is not http(s), which is never sent.
    void fetchBody(const QUrl& url, int timeoutMs, std::function<void(const DataOutcome&)> handle);

    // fetchBody, also handing on the answer's Link field (empty when it has none): the step of a
    // listing that comes in pages.
    void fetchPage(const QUrl& url, int timeoutMs,
                   std::function<void(const DataOutcome&, const QByteArray& link)> handle);

    // Sends request on the shared network manager, with the user's hub token when it goes to the hub's
    // own origin (HubToken.h); handle runs with the finished reply unless the
    // call was cancelled first. Replaces (and aborts) any request still in flight. Redirects are
    // followed here, hop by hop (http(s) only, at most maxRedirects), each hop authorised anew: Qt's own
    // redirects would copy the Authorization header to whatever origin the Location names.
    void send(const QNetworkRequest& request, std::function<void(QNetworkReply&)> handle);

    // Runs step on a later turn of the event loop unless the call was cancelled first, so a result
    // that needs no request still arrives after the caller had a chance to connect.
    void post(std::function<void()> step);

    // Emits through emitFinished unless cancelled or already finished, then releases the call. A slot
    // of finished may cancel the call but must not delete it.
    void complete(const std::function<void()>& emitFinished);

private:
    void sendHop(QNetworkRequest request, int redirects, std::function<void(QNetworkReply&)> handle);
    void dropReply();

    QPointer<QNetworkReply> inFlightReply;
    bool cancelled = false;
    bool finishedOnce = false;
};
