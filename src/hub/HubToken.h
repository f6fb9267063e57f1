#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QUrl;

// The user's hub token, found where the hub's own tools keep it: $HF_TOKEN, else the older
// $HUGGING_FACE_HUB_TOKEN, else the file named by $HF_TOKEN_PATH, else the file "token" in
// huggingFaceHome() (StoreRoots.h); blanks around it trimmed.
// None when there is none, or when it holds a character a header cannot carry. Only a regular file is
// read, without blocking: a FIFO, a device or a folder under the name is no token. Read on every call and
// never kept: it is a secret, so no message, error text or tooltip ever contains it.
std::optional<QByteArray> hubToken();

// The token and where it was read: "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", or the token file's path.
// For messages that tell the user which token the hub refused; the token itself is never shown.
struct HubTokenFound {
    QByteArray token;
    QString origin;
    bool fromFile = false;   // origin is the token file's path
};
std::optional<HubTokenFound> findHubToken();

// The token file looked at when HF_TOKEN is not set: $HF_TOKEN_PATH, else "token" in huggingFaceHome().
QString hubTokenFilePath();

// Remembers for the rest of the process that the hub refused the token sent as authorization (the
// Authorization field's value): expired, revoked or bogus. From then on that token is no longer sent,
// so public searches and downloads go on anonymously; a different token (the user logged in again) is
// sent again. Only a digest of it is kept.
void markHubTokenRefused(const QByteArray& authorization);
// Whether the token found now is one the hub refused in this process.
bool isHubTokenRefused();

// The Authorization field's value ("Bearer <token>") for a request to url, when there is a token the hub
// has not refused and the request goes to the hub's own origin (the scheme, host and port of
// hubBaseURL()); nothing for any other origin, such as the file server a download is redirected to or an
// avatar host.
std::optional<QByteArray> hubAuthorizationFor(const QUrl& url);
