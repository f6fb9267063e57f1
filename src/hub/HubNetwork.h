#pragma once

#include "hub/HubOutcome.h"

#include "http/HttpPolicy.h"

#include <QByteArray>

class HttpConnectionPool;
struct HttpResult;

// The connections every hub API and avatar request goes through: one pool per process, created on
// first use on the main thread and destroyed with the application object. The downloads keep their own.
HttpConnectionPool& hubConnections();

// The most an API answer may hold: a file list of tens of thousands of files is a few megabytes.
inline constexpr qint64 largestApiAnswer = 32 * 1024 * 1024;
// An avatar is an image of a few kilobytes to a megabyte.
inline constexpr qint64 largestAvatar = 8 * 1024 * 1024;

// The rules of one hub request: "Accept: accept", no byte for timeoutMs ends it, at most largestBody
// kept, the user's hub token (unless the hub refused it this session) on a hop to the hub's own origin
// only. An API call follows redirects on the hub's origin only (sameOriginOnly); an avatar, on the
// web's http(s) addresses.
HttpPolicy hubRequestPolicy(const QByteArray& accept, int timeoutMs, qint64 largestBody, bool sameOriginOnly);

// The Authorization value policy sends on a hop to url's origin; empty when it sends none.
QByteArray hubAuthorizationIn(const HttpPolicy& policy, const QUrl& url);
// policy without any Authorization field: the request asked again anonymously.
HttpPolicy withoutAuthorization(HttpPolicy policy);

// The only place that turns an HTTP result into an APIError: the body on 200–299, APIError::http for
// any other status (with the hub's X-Error-Code and X-Error-Message, and whether the request carried
// the token: tokenSent), APIError::network for a transport failure (with its reason shown when the
// route refused: an untrusted certificate, a proxy), APIError::decoding for an answer too large to be
// one of the hub's, and APIError::badResponse for an answer that is not HTTP.
DataOutcome outcomeOfResult(const HttpResult& result, bool tokenSent = false);
