#pragma once

#include "hub/HubCall.h"

// A running HuggingFaceAPI::fetchOwner: the organisation's overview first, then, after any failure
// of that attempt, the user's. Emits finished exactly once unless cancelled, with the first success
// or the second attempt's error.
class OwnerCall : public HubCall {
    Q_OBJECT
public:
    OwnerCall(const QUrl& organizationURL, const QUrl& userURL, int attemptTimeoutMs);

Q_SIGNALS:
    void finished(const OwnerOutcome& outcome);

private:
    void attempt(const QUrl& url, std::function<void(const APIError&)> onFailure);

    int attemptTimeoutMs;
};
