/*
 * Prefixes each slice with its hex size: "hello" by 2 gives sizes 2, 2, 1. chunkSize must be
 * positive.
 */
#include "support/ChunkedBody.h"

#include <QString>

QByteArray chunkedBody(const QByteArray& body, qsizetype chunkSize)
{
    QByteArray text;
    for (qsizetype start = 0; start < body.size(); start += chunkSize) {
        const QByteArray chunk = body.mid(start, chunkSize);
        text += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return text + "0\r\n\r\n";
}
