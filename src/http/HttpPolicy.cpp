#include "http/HttpPolicy.h"

#include "http/HttpHead.h"

std::optional<QString> HttpPolicy::refusedRedirect(const QUrl& start, const QUrl& target) const
{
    const QString where = target.host().isEmpty() ? target.toDisplayString() : target.host();
    const QString refused = QStringLiteral("The server redirected the request to an address it may not go to (%1).");
    if (!isHttpUrl(target))
        return refused.arg(target.scheme().isEmpty() ? where : target.scheme() + QStringLiteral(":"));
    switch (redirects) {
    case Redirects::none:
        return refused.arg(where);
    case Redirects::sameOrigin:
        if (!(HttpOrigin::of(target) == HttpOrigin::of(start)))
            return refused.arg(where);
        return std::nullopt;
    case Redirects::web:
        if (isLocalHost(target.host()) && !isLocalHost(start.host()))
            return refused.arg(where);
        return std::nullopt;
    }
    return refused.arg(where);
}

QByteArray fieldLine(QByteArrayView name, const QByteArray& value)
{
    if (value.isEmpty() || !isFieldValue(value))
        return {};
    return name.toByteArray() + ": " + value + "\r\n";
}

QByteArray HttpPolicy::fieldLinesFor(const QUrl& target) const
{
    QByteArray lines;
    for (const auto& [name, value] : fields)
        lines += fieldLine(name, value);
    const HttpOrigin origin = HttpOrigin::of(target);
    for (const OriginField& field : originFields) {
        if (field.origin == origin)
            lines += fieldLine(field.name, field.value);
    }
    return lines;
}
