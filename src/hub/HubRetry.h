#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

#include <optional>

// When an API call asks the hub again after an answer that says "not now": 408, 429 and 5xx are tried
// again, as the downloads do, after what the answer's RateLimit says when its bucket is spent, else its
// Retry-After (seconds or an HTTP date), else a backoff of 1, 2, 4… seconds; never sooner than a
// second. A call makes at most maxTries requests and waits at most maxWaitMs in all: an answer asking
// for longer than is left ends the call with that answer, so a search never hangs. A plain value.
struct HubRetry {
    static constexpr int maxTries = 3;
    static constexpr qint64 maxWaitMs = 60'000;

    int tries = 1;   // requests sent so far
    qint64 waitedMs = 0;   // waits scheduled so far
    qint64 backoffMs = 1000;   // the wait when the answer names none

    // The wait before the next request after an answer of status with these fields, or none when the
    // answer is final (a success, a refusal, or no tries or time left). Counts the try and the wait.
    std::optional<qint64> next(int status, const QByteArray& rateLimit, const QByteArray& retryAfter,
                               const QDateTime& now);
};

// 408, 429 and 5xx: a busy or failing server, not a refusal.
bool isRetryableStatus(int status);
