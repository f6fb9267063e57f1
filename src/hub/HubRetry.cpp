#include "hub/HubRetry.h"

#include "hub/RateLimitWait.h"

#include <algorithm>

bool isRetryableStatus(int status)
{
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

std::optional<qint64> HubRetry::next(int status, const QByteArray& rateLimit, const QByteArray& retryAfter,
                                     const QDateTime& now)
{
    if (!isRetryableStatus(status) || tries >= maxTries)
        return std::nullopt;
    qint64 wait = backoffMs;
    if (const std::optional<qint64> asked = rateLimitWaitMs(rateLimit, retryAfter, now))
        wait = *asked;
    else
        backoffMs *= 2;
    wait = std::max(wait, minimumWaitMs);
    if (waitedMs + wait > maxWaitMs)
        return std::nullopt;
    ++tries;
    waitedMs += wait;
    return wait;
}
