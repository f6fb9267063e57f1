#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The hub's base URL: "https://huggingface.co", or the value of the HF_ENDPOINT environment variable
// when it is set (mirrors, local test servers). HF_ENDPOINT is read on every call, so a test may set
// it at any time before the request it affects. A value that is not an absolute http(s) URL with a
// host (or that carries a query or fragment) gives an invalid QUrl, and every hub request then fails
// with APIError::Kind::badResponse without being sent. A trailing "/" of the value is dropped.
QUrl hubBaseURL();

// hubBaseURL() with the segment "api" appended; invalid when hubBaseURL() is.
QUrl apiBaseURL();

// base with each "/"-separated part of path appended as one path segment, every character that a
// path segment cannot hold percent-encoded ("#", "?", "%", blanks, non-ASCII …). So a repository id
// "org/model" adds two segments and a file name "sub/dir/file.bin" three. An invalid base stays
// invalid. Paths are not checked here: callers that turn hub data into local paths check them first.
QUrl appendingPath(const QUrl& base, const QString& path);
QUrl appendingPathSegments(const QUrl& base, const QStringList& segments);
