#include "hub/HubCall.h"

#include "hub/HubErrorText.h"
#include "hub/HubNetwork.h"
#include "hub/HubOffline.h"
#include "hub/HubToken.h"

#include "http/HttpFetch.h"

#include <QTimer>

HubCall::HubCall() = default;

HubCall::~HubCall()
{
    dropRequest();
}

void HubCall::cancel()
{
    if (cancelled)
        return;
    cancelled = true;
    dropRequest();
    deleteLater();
}

bool HubCall::isHubURL(const QUrl& url)
{
    return isHttpUrl(url);
}

void HubCall::fetchBody(const QUrl& url, int timeoutMs, std::function<void(const DataOutcome&)> handle)
{
    fetchPage(url, timeoutMs,
              [handle = std::move(handle)](const DataOutcome& outcome, const QByteArray&) { handle(outcome); });
}

void HubCall::fetchPage(const QUrl& url, int timeoutMs,
                        std::function<void(const DataOutcome&, const QByteArray& link)> handle)
{
    if (isHubOffline()) {
        post([handle = std::move(handle)] { handle(APIError::offline(), {}); });
        return;
    }
    if (!isHubURL(url)) {
        post([handle = std::move(handle)] { handle(APIError::badResponse(), {}); });
        return;
    }
    fetchTry(url, timeoutMs, std::move(handle), HubRetry());
}

void HubCall::fetchTry(const QUrl& url, int timeoutMs, PageHandler handle, HubRetry retry)
{
    send(url, hubRequestPolicy("application/json", timeoutMs, largestApiAnswer, true),
         [this, url, timeoutMs, handle = std::move(handle), retry](const HttpResult& result, bool tokenSent) mutable {
             if (result.head) {
                 const std::optional<qint64> wait =
                     retry.next(result.status(), result.head->value("RateLimit"), result.head->value("Retry-After"),
                                QDateTime::currentDateTimeUtc());
                 if (wait) {
                     // The call is the timer's context: a cancelled (released) call asks nothing more.
                     QTimer::singleShot(*wait, this, [this, url, timeoutMs, handle, retry] {
                         if (!cancelled)
                             fetchTry(url, timeoutMs, handle, retry);
                     });
                     return;
                 }
             }
             handle(outcomeOfResult(result, tokenSent), result.head ? result.head->value("Link") : QByteArray());
         });
}

void HubCall::send(const QUrl& url, const HttpPolicy& policy,
                   std::function<void(const HttpResult&, bool tokenSent)> handle)
{
    dropRequest();
    auto* fetch = new HttpFetch(hubConnections(), policy);
    inFlight = fetch;
    connect(fetch, &HttpFetch::finished, this,
            [this, fetch, url, policy, handle = std::move(handle)](const HttpResult& result) {
                if (inFlight != fetch)
                    return;
                inFlight = nullptr;
                // Released later: this runs inside the fetch's own signal.
                fetch->deleteLater();
                if (cancelled)
                    return;
                const QByteArray authorization = hubAuthorizationIn(policy, url);
                const QByteArray errorMessage = result.head ? result.head->value("X-Error-Message") : QByteArray();
                if (refusesToken({result.status(), {}, errorMessage, !authorization.isEmpty()})) {
                    // An expired or revoked token: asked again without it (it is not sent again this session).
                    markHubTokenRefused(authorization);
                    send(url, withoutAuthorization(policy), handle);
                    return;
                }
                handle(result, !authorization.isEmpty());
            });
    fetch->send(url);
}

void HubCall::post(std::function<void()> step)
{
    // With this as its context, the timer is dropped if the call is destroyed first.
    QTimer::singleShot(0, this, [this, step = std::move(step)] {
        if (!cancelled)
            step();
    });
}

void HubCall::complete(const std::function<void()>& emitFinished)
{
    if (cancelled || finishedOnce)
        return;
    // Set before emitting, so a nested complete from a slot does nothing. The guarded pointer then
    // tells whether the call still exists afterwards.
    finishedOnce = true;
    const QPointer<HubCall> self(this);
    emitFinished();
    if (self)
        deleteLater();
}

void HubCall::dropRequest()
{
    if (!inFlight)
        return;
    HttpFetch* fetch = inFlight;
    inFlight = nullptr;
    disconnect(fetch, nullptr, this, nullptr);
    fetch->stop();
    fetch->deleteLater();
}
