#include "download/TransferHttp.h"

#include "hub/HubEndpoints.h"
#include "hub/HubToken.h"
#include "hub/RateLimitWait.h"

#include "http/HttpGet.h"
#include "http/HttpHead.h"

#include <QList>

#include <cerrno>

#include <unistd.h>

namespace {

constexpr qint64 largestCount = qint64(1) << 60;

}   // namespace

HttpPolicy fileRequestPolicy(qint64 bufferBytes, int idleMs)
{
    HttpPolicy policy;
    policy.redirects = HttpPolicy::Redirects::web;
    policy.fields = {{"User-Agent", "Larkspan"}, {"Accept", "*/*"}, {"Accept-Encoding", "identity"}};
    // Every hop is a request of its own: the token goes to the hub's origin and never on to the file
    // server a redirect names.
    const QUrl hub = hubBaseURL();
    if (const std::optional<QByteArray> authorization = hubAuthorizationFor(hub))
        policy.originFields.append({HttpOrigin::of(hub), "Authorization", *authorization});
    policy.readBufferBytes = bufferBytes;
    policy.idleMs = idleMs;
    return policy;
}

QList<QPair<QByteArray, QByteArray>> rangeFields(const QByteArray& range, const QByteArray& validator)
{
    return {{"Range", range}, {"If-Range", validator}};
}

TransferOutcome outcomeOfFailure(const HttpFailure& failure)
{
    if (failure.answer) {
        const HttpHead& head = *failure.answer;
        TransferOutcome outcome;
        outcome.kind = TransferOutcome::Kind::httpStatus;
        outcome.statusCode = head.status;
        // A busy or failing server, or a request it timed out: not a refusal of the file.
        outcome.retryable = outcome.statusCode == 408 || outcome.statusCode == 429 || outcome.statusCode >= 500;
        const QByteArray range = head.value("Content-Range");
        if (outcome.statusCode == 416 && range.startsWith("bytes */"))
            outcome.unsatisfiedLength = parseCount(range.mid(8));
        if (outcome.retryable)
            outcome.retryAfterMs =
                rateLimitWaitMs(head.value("RateLimit"), head.value("Retry-After"), QDateTime::currentDateTimeUtc());
        return outcome;
    }
    const HttpError& error = failure.error;
    switch (error.kind) {
    case HttpError::Kind::network:
    case HttpError::Kind::timedOut:
    case HttpError::Kind::protocol:
        // No answer at all: refused, reset, unreachable, stalled, garbled. The network may come back.
        return lostConnectionOutcome(error.message);
    case HttpError::Kind::certificate:
    case HttpError::Kind::proxy:
        return refusedRouteOutcome(error.message);
    case HttpError::Kind::redirect:
    case HttpError::Kind::badAddress:
        return failureOutcome(badRedirectMessage);
    case HttpError::Kind::framing:
    case HttpError::Kind::tooManyRedirects:
    case HttpError::Kind::tooLarge:
        break;
    }
    return failureOutcome(error.message);
}

std::optional<qint64> parseCount(const QByteArray& text)
{
    // The largest qint64 has 19 digits, so longer text is refused before conversion, even if it is
    // padded with leading zeros.
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    // toLongLong alone would accept a sign and surrounding blanks, so "+5" or " 5" has to be
    // stopped here.
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value > largestCount)
        return std::nullopt;
    return value;
}

std::optional<ContentRange> parseContentRange(const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QList<QByteArray> rangeAndTotal = text.mid(6).trimmed().split('/');
    if (rangeAndTotal.size() != 2)
        return std::nullopt;
    const QList<QByteArray> ends = rangeAndTotal[0].split('-');
    if (ends.size() != 2)
        return std::nullopt;
    const std::optional<qint64> first = parseCount(ends[0]);
    const std::optional<qint64> last = parseCount(ends[1]);
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    if (rangeAndTotal[1] != "*") {
        range.total = parseCount(rangeAndTotal[1]);
        // last is an inclusive position counted from 0, so the total must exceed it: 199 fits a
        // total of 200 but not one of 199.
        if (!range.total || *range.total <= *last)
            return std::nullopt;
    }
    return range;
}

bool isStrongEtag(const QByteArray& etag)
{
    const QByteArray tag = etag.trimmed();
    return !tag.isEmpty() && !tag.startsWith("W/");
}

std::optional<QByteArray> headerIfPresent(const HttpHead& head, const QByteArray& name)
{
    if (!head.has(name))
        return std::nullopt;
    return head.value(name);
}

std::optional<qint64> contentLength(const HttpHead& head)
{
    const auto length = headerIfPresent(head, QByteArrayLiteral("Content-Length"));
    return length ? parseCount(length->trimmed()) : std::nullopt;
}

std::optional<QString> encodedBodyMessage(const HttpHead& head)
{
    // The bytes on disk are hashed, resumed by offset and named by the file's id: a compressed body
    // would be stored as the file. Requests ask for the identity encoding; a server that ignores that
    // fails the file rather than corrupt the cache.
    // A transfer coding other than chunked (which only frames the body) encodes it the same way.
    QByteArrayList codings;
    // Both fields are comma-separated lists, so "gzip, chunked" contributes gzip alone to the
    // message.
    for (const QByteArray& field : {head.value("Content-Encoding"), head.value("Transfer-Encoding")}) {
        for (const QByteArray& item : field.split(',')) {
            const QByteArray coding = item.trimmed().toLower();
            if (!coding.isEmpty() && coding != "identity" && coding != "chunked")
                codings.append(coding);
        }
    }
    if (codings.isEmpty())
        return std::nullopt;
    const QByteArray encoding = codings.join(", ");
    return QStringLiteral("The server sent the file compressed (%1), which cannot be stored as the file itself.")
        .arg(QString::fromLatin1(encoding));
}

TransferOutcome failureOutcome(const QString& message)
{
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::transferError;
    outcome.errorMessage = message;
    return outcome;
}

TransferOutcome lostConnectionOutcome(const QString& message)
{
    TransferOutcome outcome = failureOutcome(message);
    outcome.retryable = true;
    return outcome;
}

TransferOutcome refusedRouteOutcome(const QString& message)
{
    TransferOutcome outcome = failureOutcome(message);
    outcome.keepsBytes = true;
    return outcome;
}

int writeAllAt(int fd, const QByteArray& data, qint64 offset)
{
    const char* next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        // pwrite takes its own offset and leaves the descriptor's file position alone. An
        // interrupted call has written nothing, so the loop repeats it unchanged.
        const ssize_t count = ::pwrite(fd, next, std::size_t(left), off_t(offset));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            return ENOSPC;
        // A short write continues where it stopped: if 4 of 10 bytes land at offset 100, the next
        // round writes 6 bytes at 104.
        next += count;
        left -= count;
        offset += count;
    }
    return 0;
}
