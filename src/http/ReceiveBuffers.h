#pragma once

#include <QByteArray>

#include <vector>

// The buffers the connections read bodies into, each taken again once everyone it was handed to (the
// hashing thread, say) has let it go. A fresh buffer for every read cost a page fault for each of its
// pages and came cold into the processor's cache: on a fast link, a large part of the receiving time.
// One set serves all connections, so what is kept stays under one budget however many files run at
// once; past it a read gets a buffer that is freed when its holders are done. Nothing is kept while
// no body is being read. Only buffers large enough to be taken again are kept, and what they hold is
// counted as they come and go, so giving one back costs the same however small the pieces a server
// sends. Used on the thread of its pool only; holders elsewhere only let go of their copies.
class ReceiveBuffers {
public:
    // A buffer of size bytes that nobody else holds, so it can be written without a copy, with room
    // for at least capacity bytes. Its contents are undefined.
    QByteArray take(qsizetype size, qsizetype capacity);
    // Keeps buffer, which may still be shared, to be taken again once it is not.
    void giveBack(QByteArray buffer);

    // A connection starts or stops reading a body with these buffers; when the last one stops, every
    // kept buffer is let go.
    void startReading() { ++readers; }
    void stopReading();

private:
    // What one fast stream has in flight (the bytes waiting to be hashed and a read buffer or two),
    // and what several slower ones share.
    static constexpr qsizetype keptBytes = 8 * 1024 * 1024;
    // A smaller buffer (a piece of a chunked body, say) is never room enough for a read again.
    static constexpr qsizetype smallestKept = 4 * 1024;
    std::vector<QByteArray> kept;
    qsizetype heldBytes = 0;   // the capacities of kept
    int readers = 0;
};
