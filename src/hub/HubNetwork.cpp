#include "hub/HubNetwork.h"

#include "hub/HubEndpoints.h"
#include "hub/HubToken.h"

#include "http/HttpConnectionPool.h"
#include "http/HttpFetch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

HttpConnectionPool& hubConnections()
{
    static QPointer<HttpConnectionPool> pool;
    if (!pool) {
        Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
        // Parented to the application, so it goes before the application does and never outlives
        // the event dispatcher its sockets need.
        pool = new HttpConnectionPool(QCoreApplication::instance());
    }
    return *pool;
}

HttpPolicy hubRequestPolicy(const QByteArray& accept, int timeoutMs, qint64 largestBody, bool sameOriginOnly)
{
    HttpPolicy policy;
    policy.redirects = sameOriginOnly ? HttpPolicy::Redirects::sameOrigin : HttpPolicy::Redirects::web;
    policy.fields = {{"User-Agent", "Larkspan"}, {"Accept", accept}};
    const QUrl hub = hubBaseURL();
    if (const std::optional<QByteArray> authorization = hubAuthorizationFor(hub))
        policy.originFields.append({HttpOrigin::of(hub), "Authorization", *authorization});
    policy.largestBody = largestBody;
    policy.idleMs = timeoutMs;
    return policy;
}

QByteArray hubAuthorizationIn(const HttpPolicy& policy, const QUrl& url)
{
    const HttpOrigin origin = HttpOrigin::of(url);
    for (const HttpPolicy::OriginField& field : policy.originFields) {
        if (field.origin == origin && field.name.compare("Authorization", Qt::CaseInsensitive) == 0)
            return field.value;
    }
    return {};
}

HttpPolicy withoutAuthorization(HttpPolicy policy)
{
    policy.originFields.removeIf([](const HttpPolicy::OriginField& field) {
        return field.name.compare("Authorization", Qt::CaseInsensitive) == 0;
    });
    return policy;
}

DataOutcome outcomeOfResult(const HttpResult& result, bool tokenSent)
{
    if (result.error) {
        const HttpError& error = *result.error;
        switch (error.kind) {
        case HttpError::Kind::certificate:
        case HttpError::Kind::proxy:
            return APIError::refusedRoute(error.message);
        case HttpError::Kind::tooLarge:
            return APIError::decoding(error.message);
        case HttpError::Kind::badAddress:
            return APIError::badResponse();
        case HttpError::Kind::network:
        case HttpError::Kind::timedOut:
        case HttpError::Kind::protocol:
        case HttpError::Kind::framing:
        case HttpError::Kind::redirect:
        case HttpError::Kind::tooManyRedirects:
            break;
        }
        return APIError::network(error.message);
    }
    const int code = result.status();
    if (code < 200 || code > 299)
        return APIError::refusal(code, result.head->value("X-Error-Code"), result.head->value("X-Error-Message"),
                                 tokenSent);
    return result.body;
}
