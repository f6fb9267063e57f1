#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>
#include <QUrl>

#include <optional>

// One link of an HTTP Link field (RFC 8288): its target as written between "<" and ">", and its
// relation types, lower-cased ("next", "xet-auth").
struct HttpLink {
    QByteArray target;
    QByteArrayList relations;

    friend bool operator==(const HttpLink&, const HttpLink&) = default;
};

// The links of a Link field's value, in order ("<a>; rel=\"next\", <b>; rel=last"). Parameters other
// than rel are skipped; a quoted value may hold "," and ";". A link that is not well formed (no "<",
// no ">") ends the list there: what came before it is kept. Pure.
QList<HttpLink> parseLinkHeader(QByteArrayView value);

// The target of the first link whose relations include "next", resolved against base (the address
// that answered), or none. Pure.
std::optional<QUrl> nextPageLink(QByteArrayView linkValue, const QUrl& base);
