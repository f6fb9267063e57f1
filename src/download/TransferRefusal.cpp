#include "download/TransferRefusal.h"

#include "hub/HubErrorText.h"
#include "hub/HubToken.h"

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
