#include "hub/RateLimitWait.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace {

// The longest wait anything may ask for: a day. A larger number is a fault, not a plan.
constexpr qint64 longestWaitSeconds = 24 * 60 * 60;

std::optional<qint64> count(QByteArrayView text)
{
    const QByteArray digits = text.trimmed().toByteArray();
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return digits.toLongLong();
}

// Splits at separator outside double quotes.
QList<QByteArrayView> split(QByteArrayView text, char separator)
{
    QList<QByteArrayView> parts;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '"')
            quoted = !quoted;
        else if (c == separator && !quoted) {
            parts.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    parts.append(text.sliced(start));
    return parts;
}

QByteArray unquoted(QByteArrayView text)
{
    QByteArray value = text.trimmed().toByteArray();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

// An HTTP date in any of the three forms a recipient must take: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994", all in UTC.
QDateTime httpDate(const QByteArray& text)
{
    const QString simplified = QString::fromLatin1(text).simplified();
    const QLocale c = QLocale::c();
    for (const char* format :
         {"ddd, dd MMM yyyy HH:mm:ss 'GMT'", "dddd, dd-MMM-yy HH:mm:ss 'GMT'", "ddd MMM d HH:mm:ss yyyy"}) {
        QDateTime when = c.toDateTime(simplified, QString::fromLatin1(format));
        if (when.isValid()) {
            // Two-digit years are of the last century or this one, whichever is nearer.
            if (when.date().year() < 1950)
                when = when.addYears(100);
            when.setTimeZone(QTimeZone::utc());
            return when;
        }
    }
    return {};
}

}   // namespace

QList<RateLimitItem> parseRateLimit(QByteArrayView value)
{
    QList<RateLimitItem> items;
    if (value.trimmed().isEmpty())
        return items;
    for (const QByteArrayView item : split(value, ',')) {
        const QList<QByteArrayView> members = split(item, ';');
        RateLimitItem parsed{unquoted(members.first()), {}, {}};
        if (parsed.policy.isEmpty())
            break;
        for (qsizetype i = 1; i < members.size(); ++i) {
            const qsizetype equals = members[i].indexOf('=');
            if (equals < 0)
                continue;
            const QByteArray key = members[i].first(equals).trimmed().toByteArray();
            const std::optional<qint64> number = count(unquoted(members[i].sliced(equals + 1)));
            if (key == "r")
                parsed.remaining = number;
            else if (key == "t")
                parsed.resetSeconds = number;
        }
        items.append(std::move(parsed));
    }
    return items;
}

std::optional<qint64> rateLimitWaitMs(QByteArrayView rateLimit, QByteArrayView retryAfter, const QDateTime& now)
{
    std::optional<qint64> spentSeconds;
    for (const RateLimitItem& item : parseRateLimit(rateLimit)) {
        if (item.remaining == 0 && item.resetSeconds)
            spentSeconds = std::max(spentSeconds.value_or(0), std::min(*item.resetSeconds, longestWaitSeconds));
    }
    if (spentSeconds)
        return std::max(minimumWaitMs, *spentSeconds * 1000);
    const QByteArray text = retryAfter.trimmed().toByteArray();
    if (text.isEmpty())
        return std::nullopt;
    if (const std::optional<qint64> seconds = count(text))
        return std::max(minimumWaitMs, std::min(*seconds, longestWaitSeconds) * 1000);
    const QDateTime when = httpDate(text);
    if (!when.isValid())
        return std::nullopt;
    return std::clamp(now.msecsTo(when), minimumWaitMs, longestWaitSeconds * 1000);
}
