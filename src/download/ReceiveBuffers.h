#pragma once

// Internal to the download library.

#include <QByteArray>

#include <vector>

// The buffers a connection reads a body into, each taken again once everyone it was handed to (the
// hashing thread, say) has let it go. A fresh buffer for every read cost a page fault for each of its
// pages and came cold into the processor's cache: on a fast link, a tenth of the receiving time.
// Buffers kept here are ones still in flight or just done with, at most keptBytes of them; past
// that a buffer is left to be freed.
class ReceiveBuffers {
public:
    // A buffer of size bytes that nobody else holds, so it can be written without a copy, with room
    // for at least capacity bytes. Its contents are undefined.
    QByteArray take(qsizetype size, qsizetype capacity);
    // Keeps buffer, which may still be shared, to be taken again once it is not.
    void giveBack(QByteArray buffer);
    // Lets every kept buffer go.
    void clear() { kept.clear(); }

private:
    // What a single stream has in flight: the bytes waiting to be hashed and one read buffer more.
    static constexpr qsizetype keptBytes = 6 * 1024 * 1024;
    std::vector<QByteArray> kept;
};
