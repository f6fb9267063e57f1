#include "download/TransferHttp.h"

#include "hub/HubToken.h"

#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cerrno>

#include <unistd.h>

namespace {

constexpr qint64 largestCount = qint64(1) << 60;

}   // namespace

bool isHttpUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

std::optional<qint64> parseCount(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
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

std::optional<QByteArray> headerIfPresent(const QNetworkReply& reply, const QByteArray& name)
{
    if (!reply.hasRawHeader(name))
        return std::nullopt;
    return reply.rawHeader(name);
}

std::optional<qint64> contentLength(const QNetworkReply& reply)
{
    const auto length = headerIfPresent(reply, QByteArrayLiteral("Content-Length"));
    return length ? parseCount(length->trimmed()) : std::nullopt;
}

std::optional<QString> encodedBodyMessage(const QNetworkReply& reply)
{
    // The bytes on disk are hashed, resumed by offset and named by the file's id: a compressed body
    // would be stored as the file. Requests ask for the identity encoding; a server that ignores that
    // fails the file rather than corrupt the cache.
    const QByteArray encoding = reply.rawHeader(QByteArrayLiteral("Content-Encoding")).trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return std::nullopt;
    return QStringLiteral("The server sent the file compressed (%1), which cannot be stored as the file itself.")
        .arg(QString::fromLatin1(encoding));
}

QNetworkRequest fileRequest(const QUrl& target, const QByteArray& rangeHeader, const QByteArray& validator)
{
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // WORKAROUND: the bounded read buffer that keeps a multi-gigabyte transfer at a few megabytes is
    // honoured on HTTP/1.1; over HTTP/2 Qt's reply buffering was reported to grow instead. Delete when
    // HTTP/2 replies respect setReadBufferSize.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The bytes on disk must be the file's own bytes (they are hashed and resumed by offset), so no
    // transparent decompression.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    if (!rangeHeader.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Range"), rangeHeader);
    if (!validator.isEmpty())
        request.setRawHeader(QByteArrayLiteral("If-Range"), validator);
    // Every hop is a request of its own: the token goes to the hub's origin and never on to the file
    // server a redirect names.
    authorizeForHub(request);
    return request;
}

bool isRedirect(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 300 && status.toInt() <= 399 &&
           reply.attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
}

TransferOutcome failureOutcome(const QString& message)
{
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::transferError;
    outcome.errorMessage = message;
    return outcome;
}

TransferOutcome outcomeWithoutFile(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        TransferOutcome outcome;
        outcome.kind = TransferOutcome::Kind::httpStatus;
        outcome.statusCode = status.toInt();
        return outcome;
    }
    if (reply.error() != QNetworkReply::NoError)
        return failureOutcome(reply.errorString());
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::notHttp;
    return outcome;
}

int writeAllAt(int fd, const QByteArray& data, qint64 offset)
{
    const char* next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t count = ::pwrite(fd, next, std::size_t(left), off_t(offset));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            return ENOSPC;
        next += count;
        left -= count;
        offset += count;
    }
    return 0;
}
