#include "download/TransferRefusal.h"

#include "download/TransferHttp.h"

#include "hub/HubErrorText.h"
#include "hub/HubToken.h"

#include "http/HttpGet.h"

namespace {

// The Authorization value policy sends on a hop to url's origin; empty when it sends none.
QByteArray authorizationSentTo(const HttpPolicy& policy, const QUrl& url)
{
    const HttpOrigin origin = HttpOrigin::of(url);
    for (const HttpPolicy::OriginField& field : policy.originFields) {
        if (field.origin == origin && field.name.compare("Authorization", Qt::CaseInsensitive) == 0)
            return field.value;
    }
    return {};
}

}   // namespace

void readHubRefusal(TransferOutcome& outcome, const QByteArray& errorCode, const QByteArray& errorMessage,
                    const QByteArray& authorization)
{
    outcome.hubErrorCode = errorCode;
    outcome.hubErrorMessage = errorMessage;
    outcome.tokenSent = !authorization.isEmpty();
    if (!refusesToken({outcome.statusCode, errorCode, errorMessage, outcome.tokenSent}))
        return;
    markHubTokenRefused(authorization);
    outcome.tokenRefused = true;
    outcome.retryable = true;
    outcome.retryAfterMs.reset();
}

TransferOutcome outcomeOfChain(const HttpFailure& failure, const HttpGet& get)
{
    TransferOutcome outcome = outcomeOfFailure(failure);
    if (failure.answer) {
        readHubRefusal(outcome, failure.answer->value("X-Error-Code"), failure.answer->value("X-Error-Message"),
                       authorizationSentTo(get.policy(), get.url()));
    }
    return outcome;
}
