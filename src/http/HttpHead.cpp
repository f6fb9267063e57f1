#include "http/HttpHead.h"

namespace {

bool isTokenCharacter(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// "HTTP/1.1 206 Partial Content": the version's minor digit and the status, or nothing.
bool parseStatusLine(QByteArrayView line, HttpHead& head)
{
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || line.at(8) != ' ')
        return false;
    const char minor = line.at(7);
    if (minor != '0' && minor != '1')
        return false;
    int status = 0;
    for (qsizetype i = 9; i < 12; ++i) {
        const char digit = line.at(i);
        if (digit < '0' || digit > '9')
            return false;
        status = status * 10 + (digit - '0');
    }
    if (status < 100 || (line.size() > 12 && line.at(12) != ' '))
        return false;
    if (!isFieldValue(line.sliced(12)))
        return false;
    head.status = status;
    head.minorVersion = minor - '0';
    return true;
}

}   // namespace

bool isFieldValue(QByteArrayView text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c != '\t' && (byte < 0x20 || byte == 0x7f))
            return false;
    }
    return true;
}

bool HttpHead::has(QByteArrayView name) const
{
    for (const auto& [fieldName, fieldValue] : fields) {
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray HttpHead::value(QByteArrayView name) const
{
    QByteArray joined;
    bool found = false;
    for (const auto& [fieldName, fieldValue] : fields) {
        if (fieldName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            joined += ", ";
        joined += fieldValue;
        found = true;
    }
    return joined;
}

void HttpHead::remove(QByteArrayView name)
{
    fields.removeIf([name](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
}

std::optional<HttpHead> parseHttpHead(QByteArrayView text)
{
    HttpHead head;
    qsizetype start = 0;
    bool first = true;
    while (start <= text.size()) {
        qsizetype end = text.indexOf("\r\n", start);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(start, end - start);
        start = end + 2;
        if (first) {
            if (!parseStatusLine(line, head))
                return std::nullopt;
            first = false;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        const QByteArrayView name = line.first(colon);
        for (const char c : name) {
            if (!isTokenCharacter(c))
                return std::nullopt;
        }
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (!isFieldValue(value))
            return std::nullopt;
        head.fields.append(qMakePair(name.toByteArray(), value.toByteArray()));
    }
    if (first)
        return std::nullopt;
    return head;
}
