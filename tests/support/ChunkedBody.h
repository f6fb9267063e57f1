#pragma once

#include <QByteArray>
#include <QtGlobal>

// body in HTTP's chunked transfer coding, in chunks of chunkSize bytes (the last one shorter), then
// the last chunk and no trailer fields.
QByteArray chunkedBody(const QByteArray& body, qsizetype chunkSize);
