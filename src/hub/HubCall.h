#pragma once

#include "hub/HubJson.h"
#include "hub/HubOutcome.h"
#include "hub/HubRetry.h"

#include "http/HttpPolicy.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class HttpFetch;
struct HttpResult;

// The common part of every hub operation's call object: it owns the operation's request and makes
// sure a result reaches the caller at most once and never after cancel().
//
// Lifetime: a call releases itself (deleteLater) once it has emitted its finished signal or was
// cancelled. Callers keep it in a QPointer. Destroying a call early (for example as a child of a
// destroyed owner) aborts its request and emits nothing. Calls live on the main thread.
class HubCall : public QObject {
    Q_OBJECT
public:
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

    // The request step shared by the API operations: a GET of url with the given idle timeout and
    // "Accept: application/json" on the shared connections, redirects followed on the hub's own origin
    // only. handle receives the body on a 2xx answer, APIError::http for any other status,
    // APIError::network for a transport failure (timeout included) and APIError::badResponse for a URL
    // that is not http(s), which is never sent.
    void fetchBody(const QUrl& url, int timeoutMs, std::function<void(const DataOutcome&)> handle);

    // fetchBody, also handing on the answer's Link field (empty when it has none): the step of a
    // listing that comes in pages. Both ask again after a busy or failing server's answer (HubRetry.h),
    // waiting on this call: a cancelled call sends nothing more.
    void fetchPage(const QUrl& url, int timeoutMs,
                   std::function<void(const DataOutcome&, const QByteArray& link)> handle);

    // Sends a GET of url under policy (hubRequestPolicy, HubNetwork.h: the user's hub token goes to the
    // hub's own origin only, on every hop) on the shared connections; handle runs with the whole answer
    // and whether it carried the token, unless the call was cancelled first. Replaces (and drops) any
    // request still in flight. When the hub refuses the token (expired, revoked), the token is marked
    // refused for the session (HubToken.h) and the request is sent again once without it.
    void send(const QUrl& url, const HttpPolicy& policy, std::function<void(const HttpResult&, bool tokenSent)> handle);

    // Runs step on a later turn of the event loop unless the call was cancelled first, so a result
    // that needs no request still arrives after the caller had a chance to connect.
    void post(std::function<void()> step);

    // Emits through emitFinished unless cancelled or already finished, then releases the call. A slot
    // of finished may cancel the call but must not delete it.
    void complete(const std::function<void()>& emitFinished);

private:
    using PageHandler = std::function<void(const DataOutcome&, const QByteArray& link)>;
    void fetchTry(const QUrl& url, int timeoutMs, PageHandler handle, HubRetry retry);
    void dropRequest();

    QPointer<HttpFetch> inFlight;
    bool cancelled = false;
    bool finishedOnce = false;
};
