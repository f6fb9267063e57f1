#include "hub/LinkHeader.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

class Reader {
public:
    explicit Reader(QByteArrayView value) : text(value) {}

    bool atEnd() const { return at >= text.size(); }
    char peek() const { return text.at(at); }
    void skipBlanks()
    {
        while (!atEnd() && isBlank(peek()))
            ++at;
    }
    bool take(char c)
    {
        skipBlanks();
        if (atEnd() || peek() != c)
            return false;
        ++at;
        return true;
    }
    // Up to (not including) stop; none when stop never comes.
    std::optional<QByteArray> until(char stop)
    {
        const qsizetype end = text.indexOf(stop, at);
        if (end < 0)
            return std::nullopt;
        QByteArray part = text.sliced(at, end - at).toByteArray();
        at = end + 1;
        return part;
    }
    // A token (up to "=", ";", "," or a blank) or a quoted string with its escapes undone.
    QByteArray word()
    {
        skipBlanks();
        QByteArray out;
        if (!atEnd() && peek() == '"') {
            ++at;
            while (!atEnd() && peek() != '"') {
                if (peek() == '\\' && at + 1 < text.size())
                    ++at;
                out += peek();
                ++at;
            }
            if (!atEnd())
                ++at;
            return out;
        }
        while (!atEnd() && peek() != '=' && peek() != ';' && peek() != ',' && !isBlank(peek())) {
            out += peek();
            ++at;
        }
        return out;
    }
    // Skips to just past the next "," outside a quoted string.
    void skipPastComma()
    {
        bool quoted = false;
        while (!atEnd()) {
            const char c = peek();
            ++at;
            if (c == '"')
                quoted = !quoted;
            else if (c == '\\' && quoted && !atEnd())
                ++at;
            else if (c == ',' && !quoted)
                return;
        }
    }

private:
    QByteArrayView text;
    qsizetype at = 0;
};

}   // namespace

QList<HttpLink> parseLinkHeader(QByteArrayView value)
{
    QList<HttpLink> links;
    Reader reader(value);
    while (true) {
        reader.skipBlanks();
        if (reader.atEnd())
            break;
        if (reader.take(','))
            continue;
        if (!reader.take('<'))
            break;
        const std::optional<QByteArray> target = reader.until('>');
        if (!target)
            break;
        HttpLink link{target->trimmed(), {}};
        while (reader.take(';')) {
            const QByteArray name = reader.word().toLower();
            QByteArray parameter;
            if (reader.take('='))
                parameter = reader.word();
            if (name == "rel" && link.relations.isEmpty()) {
                for (const QByteArray& relation : parameter.simplified().split(' ')) {
                    if (!relation.isEmpty())
                        link.relations.append(relation.toLower());
                }
            }
        }
        links.append(std::move(link));
        reader.skipPastComma();
    }
    return links;
}

std::optional<QUrl> nextPageLink(QByteArrayView linkValue, const QUrl& base)
{
    for (const HttpLink& link : parseLinkHeader(linkValue)) {
        if (link.relations.contains("next")) {
            const QUrl target = QUrl::fromEncoded(link.target, QUrl::StrictMode);
            if (!target.isValid())
                return std::nullopt;
            return base.resolved(target);
        }
    }
    return std::nullopt;
}
