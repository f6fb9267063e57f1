#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

#include <optional>

// The hub's rate-limit fields, read into how long to wait before asking again. The hub sends
// RateLimit: "<bucket>";r=<requests left>;t=<seconds until the window resets> (IETF draft 9) on every
// answer; a 429 may also carry Retry-After (seconds, or an HTTP date). Pure.

// One item of a RateLimit field.
struct RateLimitItem {
    QByteArray policy;   // "api", "resolvers", "pages"
    std::optional<qint64> remaining;   // r
    std::optional<qint64> resetSeconds;   // t

    friend bool operator==(const RateLimitItem&, const RateLimitItem&) = default;
};

// The items of a RateLimit field's value, in order; an item without a policy name ends the list there.
QList<RateLimitItem> parseRateLimit(QByteArrayView value);

// The least wait before the next request, at least minimumWaitMs: what RateLimit says when a bucket is
// spent (r=0: its t seconds, the longest of them), else what Retry-After says (seconds, or an HTTP date
// after now), else none (the caller backs off by its own rule). A Retry-After of 0, or a date in the
// past, still waits minimumWaitMs: asking again at once is what a server under load cannot take.
std::optional<qint64> rateLimitWaitMs(QByteArrayView rateLimit, QByteArrayView retryAfter, const QDateTime& now);

inline constexpr qint64 minimumWaitMs = 1000;
