/*
 * Makes blob names out of entity tags, stripping the quoting first and checking the bare name
 * afterwards, or makes a random one.
 */
#include "download/BlobNames.h"

#include "catalogue/HubCacheLayout.h"

#include <QUuid>

// The order matters, as the weak mark stands outside the quotes: W/"abc" becomes "abc" in quotes
// and then abc.
QString normalizeEtag(const QString& text)
{
    QString tag = text;
    if (tag.startsWith(QLatin1String("W/")))
        tag.remove(0, 2);
    if (tag.startsWith(QLatin1Char('"')))
        tag.remove(0, 1);
    if (tag.endsWith(QLatin1Char('"')))
        tag.chop(1);
    return tag;
}

std::optional<QString> blobNameFromHeader(const QByteArray& headerValue)
{
    if (headerValue.isNull())
        return std::nullopt;
    const QString name = normalizeEtag(QString::fromUtf8(headerValue).trimmed());
    if (!isPlainPathSegment(name))
        return std::nullopt;
    return name;
}

std::optional<QString> chooseBlobName(const std::optional<QString>& preRedirectEtag,
                                      const std::optional<QString>& finalEtag)
{
    // A captured redirect tag wins even if its name then fails the check; the final answer's tag
    // is not tried instead.
    const std::optional<QString>& chosen = preRedirectEtag ? preRedirectEtag : finalEtag;
    if (!chosen)
        return std::nullopt;
    const QString name = normalizeEtag(*chosen);
    if (!isPlainPathSegment(name))
        return std::nullopt;
    return name;
}

QString randomBlobName()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
