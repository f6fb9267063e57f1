#pragma once

// Internal to the download library.

#include <QtGlobal>

// One part of a file fetched on a connection of its own: bytes [start, end), of which [start, next)
// are in the partial file.
struct ByteRange {
    qint64 start = 0;
    qint64 end = 0;
    qint64 next = 0;   // the first byte still to fetch

    bool isDone() const { return next >= end; }
    qint64 receivedBytes() const { return next - start; }

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
