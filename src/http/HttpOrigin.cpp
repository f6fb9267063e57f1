#include "http/HttpOrigin.h"

#include <QHostAddress>

HttpOrigin HttpOrigin::of(const QUrl& url)
{
    HttpOrigin origin;
    origin.secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    origin.host = url.host(QUrl::FullyEncoded);
    origin.port = quint16(url.port(origin.defaultPort()));
    return origin;
}

QByteArray HttpOrigin::authority() const
{
    QByteArray name = host.toLatin1();
    if (name.contains(':'))
        name = '[' + name + ']';
    if (port != defaultPort())
        name += ':' + QByteArray::number(port);
    return name;
}

bool isHttpUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

bool isLocalHost(const QString& host)
{
    QString name = host.toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    QHostAddress address;
    if (!address.setAddress(name))
        return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol)
        address = QHostAddress(v4);
    return address.isLoopback() || address.isLinkLocal() || address == QHostAddress::AnyIPv4 ||
           address == QHostAddress::AnyIPv6;
}
