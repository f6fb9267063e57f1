#pragma once

#include "catalogue/LoopbackHttp.h"

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>

// Where Ollama's server listens, read from $OLLAMA_HOST the way Ollama reads it: surrounding spaces and
// quotes dropped; "scheme://" optional (http when absent); then host and port, either optional: the
// host defaults to 127.0.0.1, the port to 11434 without a scheme, 80 with "http://" and 443 with
// "https://"; an invalid port is the default one; anything after a "/" is ignored.
struct OllamaHost {
    QString scheme = QStringLiteral("http");
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 11434;

    // The server as an address of this machine's loopback interface, when it is one: 127.0.0.0/8,
    // localhost, ::1, or a wildcard (0.0.0.0, ::, empty), which a client on this machine reaches through
    // the loopback. None for another machine: what its server holds is not the store on this disk.
    std::optional<LoopbackAddress> loopback() const;
    // scheme://host:port + path (an IPv6 host in brackets).
    QUrl url(const QString& path) const;

    static OllamaHost fromValue(const QString& value);
    static OllamaHost fromEnvironment();   // $OLLAMA_HOST, read on every call
};
