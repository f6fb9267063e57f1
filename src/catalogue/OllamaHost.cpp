/*
 * Splits a server setting into scheme, host and port, and turns the result into a loopback address
 * or a URL. fromValue works from the outside in: quotes, scheme and path go first, and only then
 * is the colon before the port looked for, because the scheme and the path can hold colons of
 * their own.
 */
#include "catalogue/OllamaHost.h"

#include <QHostAddress>

OllamaHost OllamaHost::fromValue(const QString& value)
{
    OllamaHost server;
    QString rest = value.trimmed();
    while (!rest.isEmpty() && (rest.front() == QLatin1Char('"') || rest.front() == QLatin1Char('\'')))
        rest.remove(0, 1);
    while (!rest.isEmpty() && (rest.back() == QLatin1Char('"') || rest.back() == QLatin1Char('\'')))
        rest.chop(1);
    rest = rest.trimmed();

    quint16 defaultPort = 11434;
    if (const qsizetype at = rest.indexOf(QLatin1String("://")); at >= 0) {
        server.scheme = rest.left(at);
        rest = rest.mid(at + 3);
        if (server.scheme == QLatin1String("http"))
            defaultPort = 80;
        else if (server.scheme == QLatin1String("https"))
            defaultPort = 443;
    }
    rest = rest.section(QLatin1Char('/'), 0, 0);

    // host:port, [v6]:port, or a host alone (a bare IPv6 address has colons but no port).
    QString host = rest;
    QString port;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        // [::1]:8080 gives ::1 and 8080; without a closing bracket, everything after the opening
        // one is the host.
        if (close > 0 && rest.mid(close + 1).startsWith(QLatin1Char(':'))) {
            host = rest.mid(1, close - 1);
            port = rest.mid(close + 2);
        } else {
            host = rest.mid(1, close > 0 ? close - 1 : -1);
        }
    } else if (rest.count(QLatin1Char(':')) == 1) {
        host = rest.section(QLatin1Char(':'), 0, 0);
        port = rest.section(QLatin1Char(':'), 1);
    }
    server.host = host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
    bool valid = false;
    const uint number = port.toUInt(&valid);
    // An empty or non-numeric port fails in toUInt, and 70000 fails the range test instead of
    // being cut to 16 bits.
    server.port = valid && number <= 65535 ? quint16(number) : defaultPort;
    return server;
}

OllamaHost OllamaHost::fromEnvironment()
{
    return fromValue(qEnvironmentVariable("OLLAMA_HOST"));
}

std::optional<LoopbackAddress> OllamaHost::loopback() const
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return LoopbackAddress{port, false};
    // Parses numeric addresses only and looks nothing up, so a host name other than localhost
    // gives none.
    const QHostAddress address(host);
    if (address.isNull())
        return std::nullopt;
    if (address == QHostAddress::AnyIPv4 ||
        (address.protocol() == QAbstractSocket::IPv4Protocol && address.isLoopback()))
        return LoopbackAddress{port, false};
    if (address == QHostAddress::AnyIPv6 || address == QHostAddress::LocalHostIPv6)
        return LoopbackAddress{port, true};
    return std::nullopt;
}

QUrl OllamaHost::url(const QString& path) const
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    return url;
}
