#pragma once

#include <QByteArray>
#include <QtGlobal>

// Reads one HTTP/1.1 response as its bytes arrive and keeps the body, decoded once as it comes:
// framed by Content-Length, by chunked transfer coding, or by the end of the connection. Whatever
// the server sends, the reader holds at most largestBody bytes of body plus one unread line or
// chunk header: a larger body, an over-long head and broken framing all end in failed. The status
// and the other headers are not kept. One reader per response; not thread-safe.
class HttpReplyReader {
public:
    enum class State { reading, complete, failed };

    explicit HttpReplyReader(qsizetype largestBody);

    // Takes the next bytes of the connection; complete once the whole body is here.
    State feed(const char* data, qsizetype size);
    // The connection ended: complete only for a body framed by the end of the connection.
    State finish();

    State state() const { return current; }
    const QByteArray& body() const { return bodyBytes; }

private:
    enum class Framing { head, length, chunkSize, chunkData, chunkEnd, untilClose };

    void readHead();
    void readBody();
    void fail() { current = State::failed; }

    qsizetype largestBody;
    QByteArray pending;   // received and not yet consumed
    QByteArray bodyBytes;
    Framing framing = Framing::head;
    qint64 remaining = 0;   // bytes left of the body (length) or of the current chunk
    State current = State::reading;
};
