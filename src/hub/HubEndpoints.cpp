#include "hub/HubEndpoints.h"

#include <QByteArray>

namespace {

const QString defaultHubBase = QStringLiteral("https://huggingface.co");

// Characters a path segment may hold as they are (RFC 3986 sub-delims, ":" and "@"); everything else
// outside the unreserved set is percent-encoded, "/" included.
const QByteArray segmentSafe = QByteArrayLiteral("!$&'()*+,;=:@");

}   // namespace

QUrl hubBaseURL()
{
    // An empty value counts as unset, like a variable that was cleared in a shell profile.
    const QString configured = qEnvironmentVariable("HF_ENDPOINT").trimmed();
    QUrl url(configured.isEmpty() ? defaultHubBase : configured, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return {};
    }
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path, QUrl::StrictMode);
    return url;
}

QUrl apiBaseURL()
{
    return appendingPath(hubBaseURL(), QStringLiteral("api"));
}

QUrl appendingPath(const QUrl& base, const QString& path)
{
    return appendingPathSegments(base, path.split(QLatin1Char('/')));
}

QUrl appendingPathSegments(const QUrl& base, const QStringList& segments)
{
    if (!base.isValid())
        return {};
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    for (const QString& segment : segments)
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment, segmentSafe));
    QUrl url = base;
    url.setPath(path, QUrl::StrictMode);
    return url;
}
