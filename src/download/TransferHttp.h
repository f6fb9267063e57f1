#pragma once

// Internal to the download library.
//
// What the transfers of a file share about HTTP besides the request itself (HttpGet.h): the messages
// of a failed transfer, reading counts and ranges from headers, and writing a body at its offset.

#include "download/Transfer.h"

#include "http/HttpError.h"
#include "http/HttpOrigin.h"
#include "http/HttpPolicy.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

struct HttpFailure;
struct HttpHead;

inline const QString timedOutMessage = httpTimedOutMessage;
inline const QString cutBodyMessage = QStringLiteral("The connection closed before the whole file arrived.");
inline const QString badRedirectMessage =
    QStringLiteral("The server redirected the download to an unsupported address.");
inline const QString tooManyRedirectsMessage = httpTooManyRedirectsMessage;
inline const QString wrongRangeMessage = QStringLiteral("The server did not send the requested part of the file.");
inline const QString corruptMessage = QStringLiteral("Downloaded file is corrupt.");
inline const QString tooLongBodyMessage = QStringLiteral("The server sent more bytes than the file holds.");

// The read buffer of each connection: what bounds the memory of a transfer, however large the file.
// With the chunk being written and, for a large file, the bytes waiting to be hashed (at most 4 MiB),
// the eight connections the downloads may use hold at most about 48 MiB between them.
inline constexpr qint64 readBufferSize = 1024 * 1024;
// The smaller one of each range's connection: eight connections of one file at 1 MiB each were no
// faster than this.
inline constexpr qint64 rangeReadBufferSize = 256 * 1024;

// The rules of a file's requests: redirects to http(s) only and never to this machine or its link
// unless the hub itself is there (as in tests), no decompression (the bytes on disk are hashed and
// resumed by offset), the hub token for the hub's origin only, the read buffer and the idle deadline.
HttpPolicy fileRequestPolicy(qint64 bufferBytes, int idleMs);
// "Range" and "If-Range" for a request that continues a file (each left out when empty).
QList<QPair<QByteArray, QByteArray>> rangeFields(const QByteArray& range, const QByteArray& validator);

// How a file's request chain that ended without a body ended, as the transfers tell it: a final answer
// by its status (408, 429 and 5xx retryable, with the wait the hub's RateLimit or a Retry-After asks
// for: RateLimitWait.h), a lost connection
// as retryable, a refusing certificate or proxy at once with its reason (the bytes so far are kept
// for the user to resume), anything else as a failure.
TransferOutcome outcomeOfFailure(const HttpFailure& failure);

// A decimal byte count of a header: digits only, at most 2^60 (no sum of two overflows); nothing
// for anything else.
std::optional<qint64> parseCount(const QByteArray& text);

struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    std::optional<qint64> total;   // absent for "*"
};

// "bytes 100-199/200" or "bytes 100-199/*"; nothing for anything else, or for hostile numbers.
std::optional<ContentRange> parseContentRange(const QByteArray& value);

// An entity tag that may validate a range: weak ones may not (HTTP's If-Range takes a strong one).
bool isStrongEtag(const QByteArray& etag);

std::optional<QByteArray> headerIfPresent(const HttpHead& head, const QByteArray& name);

// The Content-Length of an answer, when it is a plain count.
std::optional<qint64> contentLength(const HttpHead& head);

// The message for an answer whose body is encoded (compressed), or nothing for the identity encoding.
std::optional<QString> encodedBodyMessage(const HttpHead& head);

// A transfer that broke off, with the description a person reads.
TransferOutcome failureOutcome(const QString& message);
// A transfer the network broke off (cut, reset, stalled, unreachable): retryable.
TransferOutcome lostConnectionOutcome(const QString& message);
// A transfer the route refused (an untrusted certificate, a proxy's refusal): not tried again by
// itself, but its bytes are kept for when the user resumes.
TransferOutcome refusedRouteOutcome(const QString& message);

// Writes all of data at offset; 0 or the errno of the failure. A write that takes no byte counts as a
// full file system, which is what a short write without an error means.
int writeAllAt(int fd, const QByteArray& data, qint64 offset);
