#pragma once

#include <QString>

// Why an HTTP exchange ended without its answer, with the text a person reads.
struct HttpError {
    enum class Kind {
        network,   // refused, reset, unreachable, a name that does not resolve, a closed connection
        timedOut,   // no byte for the idle time, or past the whole exchange's deadline
        certificate,   // the server's certificate is not trusted for its name
        proxy,   // the proxy refused to carry the request (407, or a CONNECT answered with another status)
        protocol,   // an answer that is not HTTP/1.x, or cut inside its head
        framing,   // a head whose framing HTTP refuses: two lengths, both a length and chunks, a coding
                   // other than chunked; the server will answer the same way again
        tooLarge,   // a body larger than the use keeps in memory
        redirect,   // a redirect the use does not follow (another scheme, origin or a local address)
        tooManyRedirects,
        badAddress,   // a URL that is not http(s) with a host: nothing was sent
    };

    Kind kind = Kind::network;
    QString message;

    // The network may come back: trying again later may succeed. A certificate or a proxy that refuses
    // will refuse again, so those end at once.
    bool isTransient() const { return kind == Kind::network || kind == Kind::timedOut || kind == Kind::protocol; }
    // The route to the server, not the server, refused: the user has to act (trust, proxy settings).
    bool isRouteRefusal() const { return kind == Kind::certificate || kind == Kind::proxy; }
};

inline const QString httpTimedOutMessage = QStringLiteral("The request timed out.");
inline const QString httpNotHttpMessage = QStringLiteral("The server sent an answer that is not HTTP.");
inline const QString httpClosedMessage = QStringLiteral("The server closed the connection.");
inline const QString httpTooManyRedirectsMessage = QStringLiteral("Too many redirects.");
