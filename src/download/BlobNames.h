#pragma once

// Internal to the download library.

#include <QByteArray>
#include <QString>

#include <optional>

// Entity tags as blob names. The hub names a file's blob by the entity tag of its answers: the
// X-Linked-Etag of a redirect (the SHA-256 of a large file), else the ETag.

// Drops a leading "W/", then one leading and one trailing double quote; inner quotes stay.
QString normalizeEtag(const QString& text);

// The normalised header value as a blob name, or nothing when the header is absent or the name could
// not be one plain file name (empty, ".", "..", a "/", "\" or NUL): an unsafe name counts as absent.
std::optional<QString> blobNameFromHeader(const QByteArray& headerValue);

// The blob name a finished file is stored under, when the server gave one: the name captured from a
// redirect, else the final answer's, passed through normalizeEtag once more (still a safe name).
std::optional<QString> chooseBlobName(const std::optional<QString>& preRedirectEtag,
                                      const std::optional<QString>& finalEtag);

// A fresh random blob name for a file the server gave no entity tag: an upper-case UUID.
QString randomBlobName();
