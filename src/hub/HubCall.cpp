#include "hub/HubCall.h"

#include "hub/HubErrorText.h"
#include "hub/HubNetwork.h"
#include "hub/HubOffline.h"
#include "hub/HubToken.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

HubCall::HubCall() = default;

HubCall::~HubCall()
{
    dropReply();
}

void HubCall::cancel()
{
    if (cancelled)
        return;
    cancelled = true;
    dropReply();
    deleteLater();
}

bool HubCall::isHubURL(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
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
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    send(request, [handle = std::move(handle)](QNetworkReply& finished) {
        handle(outcomeOfReply(finished), finished.rawHeader("Link"));
    });
}

void HubCall::send(const QNetworkRequest& request, std::function<void(QNetworkReply&)> handle)
{
    sendHop(request, 0, std::move(handle));
}

void HubCall::sendHop(QNetworkRequest request, int redirects, std::function<void(QNetworkReply&)> handle)
{
    dropReply();
    // The reply stays a child of the manager: the call releases it itself (dropReply, or deleteLater
    // once finished), so deleting the call from a slot never deletes a reply inside its own signal.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArray());
    authorizeForHub(request);
    QNetworkReply* sent = hubNetworkManager().get(request);
    inFlightReply = sent;
    connect(sent, &QNetworkReply::finished, this, [this, sent, request, redirects, handle = std::move(handle)] {
        if (inFlightReply != sent)
            return;
        inFlightReply = nullptr;
        sent->deleteLater();
        if (cancelled)
            return;
        const int status = sent->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray authorization = sent->request().rawHeader("Authorization");
        if (refusesToken({status, {}, sent->rawHeader("X-Error-Message"), !authorization.isEmpty()})) {
            // An expired or revoked token: asked again without it (it is not sent again this session).
            markHubTokenRefused(authorization);
            sendHop(request, redirects, handle);
            return;
        }
        const QVariant location = sent->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (status >= 300 && status <= 399 && location.isValid()) {
            // A relative Location is resolved against the hop that named it.
            const QUrl target = request.url().resolved(location.toUrl());
            if (redirects < maxRedirects && isHubURL(target)) {
                QNetworkRequest next = request;
                next.setUrl(target);
                sendHop(next, redirects + 1, handle);
                return;
            }
        }
        handle(*sent);
    });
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

void HubCall::dropReply()
{
    if (!inFlightReply)
        return;
    QNetworkReply* inFlight = inFlightReply;
    inFlightReply = nullptr;
    // Silenced first: abort() reports finished synchronously.
    disconnect(inFlight, nullptr, this, nullptr);
    inFlight->abort();
    inFlight->deleteLater();
}
