#include "hub/HubCall.h"

#include "hub/HubNetwork.h"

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
    if (!isHubURL(url)) {
        post([handle = std::move(handle)] { handle(APIError::badResponse()); });
        return;
    }
    send(url, hubRequestPolicy("application/json", timeoutMs, largestApiAnswer, true),
         [handle = std::move(handle)](const HttpResult& result) { handle(outcomeOfResult(result)); });
}

void HubCall::send(const QUrl& url, const HttpPolicy& policy, std::function<void(const HttpResult&)> handle)
{
    dropRequest();
    auto* fetch = new HttpFetch(hubConnections(), policy);
    inFlight = fetch;
    connect(fetch, &HttpFetch::finished, this, [this, fetch, handle = std::move(handle)](const HttpResult& result) {
        if (inFlight != fetch)
            return;
        inFlight = nullptr;
        // Released later: this runs inside the fetch's own signal.
        fetch->deleteLater();
        if (!cancelled)
            handle(result);
    });
    fetch->send(url);
}

void HubCall::post(std::function<void()> step)
{
    QTimer::singleShot(0, this, [this, step = std::move(step)] {
        if (!cancelled)
            step();
    });
}

void HubCall::complete(const std::function<void()>& emitFinished)
{
    if (cancelled || finishedOnce)
        return;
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
