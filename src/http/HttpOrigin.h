#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

// Where a connection goes: the scheme, host and port of a URL.
struct HttpOrigin {
    bool secure = false;   // https
    QString host;
    quint16 port = 0;

    static HttpOrigin of(const QUrl& url);
    // The port a URL of the scheme means when it names none.
    quint16 defaultPort() const { return secure ? 443 : 80; }
    // "host", "[::1]" or "host:8080": the origin as the Host field and an absolute URL name it.
    QByteArray authority() const;
    bool operator==(const HttpOrigin&) const = default;
};

// A valid http or https URL with a host.
bool isHttpUrl(const QUrl& url);

// True when host names this machine or its link: localhost (and names under .localhost), a loopback
// address (127.0.0.0/8, ::1, also IPv4-mapped), a link-local one (169.254.0.0/16, fe80::/10) or an
// unspecified one (0.0.0.0, ::), which a connection reaches on this machine.
bool isLocalHost(const QString& host);
