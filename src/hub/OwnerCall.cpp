#include "hub/OwnerCall.h"

OwnerCall::OwnerCall(const QUrl& organizationURL, const QUrl& userURL, int timeoutMs) : attemptTimeoutMs(timeoutMs)
{
    // The first attempt's error is dropped whatever it was: a user name answers 404 (or anything
    // else) under organizations.
    attempt(organizationURL, [this, userURL](const APIError&) {
        attempt(userURL, [this](const APIError& error) { complete([&] { Q_EMIT finished(error); }); });
    });
}

void OwnerCall::attempt(const QUrl& url, std::function<void(const APIError&)> onFailure)
{
    fetchBody(url, attemptTimeoutMs, [this, onFailure = std::move(onFailure)](const DataOutcome& body) {
        const OwnerOutcome outcome = decoded(body, &decodeOwner);
        if (outcome)
            complete([&] { Q_EMIT finished(outcome); });
        else
            onFailure(outcome.error());
    });
}
