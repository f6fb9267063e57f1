#pragma once

#include "http/HttpOrigin.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

// What one use of the HTTP client allows: which redirects it follows, which fields go to which origin,
// how much of a body it keeps in memory and how long it waits. Each caller builds its own: the client
// knows no token and no service.
struct HttpPolicy {
    enum class Redirects {
        none,   // a 3xx is the answer itself (services on this machine)
        sameOrigin,   // only to the origin of the first request (an API)
        web,   // http(s) anywhere, but a loopback or link-local address only when the first request went to one
    };
    struct OriginField {
        HttpOrigin origin;
        QByteArray name;
        QByteArray value;
    };

    Redirects redirects = Redirects::none;
    int maxRedirects = 20;
    // Sent on every hop ("Accept", "Accept-Encoding"…); a value that is not a field value is left out.
    QList<QPair<QByteArray, QByteArray>> fields;
    // Sent only on a hop to their origin: a credential never follows a redirect elsewhere.
    QList<OriginField> originFields;
    // Answers of every status are the use's to read (an API's error, a probe's body): else only 2xx is
    // handed on, and any other final answer fails with its head.
    bool deliversEveryStatus = false;
    // The most body bytes HttpFetch keeps; a longer answer fails (HttpError::tooLarge).
    qint64 largestBody = 1024 * 1024;
    // Each read holds at most this much in the socket: a slow consumer holds the sender back.
    qint64 readBufferBytes = 64 * 1024;
    // No byte for this long ends the exchange; 0: no limit.
    int idleMs = 30 * 1000;
    // The whole exchange, redirects included, ends after this long; 0: no limit.
    int wholeMs = 0;

    // Where a redirect from the chain that began at start may go: nothing when it may.
    std::optional<QString> refusedRedirect(const QUrl& start, const QUrl& target) const;
    // Every field for a hop to target, each "Name: value\r\n".
    QByteArray fieldLinesFor(const QUrl& target) const;
};

// One field line "Name: value\r\n", or nothing when value could end the line and start another.
QByteArray fieldLine(QByteArrayView name, const QByteArray& value);
