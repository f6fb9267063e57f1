/*
 * Parses an HTTP reply from bytes that arrive in pieces of any size. feed appends to pending,
 * reads the head once its blank line is there, then decodes the body by the framing the head
 * chose: a fixed length, chunks, or everything until the connection closes. Unconsumed bytes stay
 * in pending for the next call, while decoded ones gather in bodyBytes up to largestBody. Once the
 * state leaves reading, further input is ignored. finish belongs at the close of the connection,
 * since only that ends a body without a declared length.
 */
#include "catalogue/HttpReplyReader.h"

#include <QList>

#include <algorithm>

namespace {

// Far above any real response head or chunk-size line; a peer that sends more is not a server we know.
constexpr qsizetype largestHead = 64 * 1024;
constexpr qsizetype largestLine = 1024;

}   // namespace

HttpReplyReader::HttpReplyReader(qsizetype largest) : largestBody(largest) {}

HttpReplyReader::State HttpReplyReader::feed(const char* data, qsizetype size)
{
    if (current != State::reading)
        return current;
    pending.append(data, size);
    if (framing == Framing::head)
        readHead();
    if (current == State::reading && framing != Framing::head)
        readBody();
    return current;
}

HttpReplyReader::State HttpReplyReader::finish()
{
    // Closing completes only the unframed kind; a head, counted body or chunk sequence still in
    // progress was cut short.
    if (current == State::reading)
        current = framing == Framing::untilClose ? State::complete : State::failed;
    return current;
}

void HttpReplyReader::readHead()
{
    const qsizetype end = pending.indexOf("\r\n\r\n");
    if (end < 0) {
        if (pending.size() > largestHead)
            fail();
        return;
    }
    bool chunked = false;
    qint64 length = -1;
    const QList<QByteArray> lines = pending.left(end).split('\n');
    // Entry 0 is the status line, which is not examined; trimming the values also removes the '\r'
    // that splitting at '\n' leaves.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
        const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
        if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
            chunked = true;
        } else if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok || length < 0)
                return fail();
        }
    }
    pending.remove(0, end + 4);
    // Chunked framing wins over a valid content-length sent with it, whose value then goes unused.
    if (chunked) {
        framing = Framing::chunkSize;
    } else if (length >= 0) {
        if (length > largestBody)
            return fail();
        framing = Framing::length;
        remaining = length;
    } else {
        framing = Framing::untilClose;
    }
}

void HttpReplyReader::readBody()
{
    qsizetype offset = 0;
    while (current == State::reading) {
        const qsizetype available = pending.size() - offset;
        if (framing == Framing::untilClose) {
            if (bodyBytes.size() + available > largestBody)
                return fail();
            bodyBytes.append(pending.constData() + offset, available);
            offset += available;
            break;
        }
        if (framing == Framing::length || framing == Framing::chunkData) {
            // With 10 bytes remaining and 4 available, 4 are taken and 6 stay due for the next
            // feed. A length of 0 takes nothing and completes at once.
            const qsizetype taken = qsizetype(std::min<qint64>(remaining, available));
            bodyBytes.append(pending.constData() + offset, taken);
            offset += taken;
            remaining -= taken;
            if (remaining > 0)
                break;
            if (framing == Framing::length)
                current = State::complete;
            else
                framing = Framing::chunkEnd;
            continue;
        }
        if (framing == Framing::chunkEnd) {
            // The CRLF after the data may be split between two feeds.
            if (available < 2)
                break;
            if (pending.at(offset) != '\r' || pending.at(offset + 1) != '\n')
                return fail();
            offset += 2;
            framing = Framing::chunkSize;
            continue;
        }
        // A chunk-size line: hexadecimal size, optional extensions after ";".
        const qsizetype lineEnd = pending.indexOf("\r\n", offset);
        if (lineEnd < 0) {
            if (available > largestLine)
                return fail();
            break;
        }
        QByteArray sizeText = pending.mid(offset, lineEnd - offset);
        if (const qsizetype extension = sizeText.indexOf(';'); extension >= 0)
            sizeText.truncate(extension);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        // Comparing with the room left avoids overflowing a sum with a huge size. A line "1a;x=1"
        // gives 26, accepted when at least 26 bytes of room remain.
        if (!ok || size < 0 || size > largestBody - bodyBytes.size())
            return fail();
        offset = lineEnd + 2;
        if (size == 0) {
            current = State::complete;   // trailers, if any, are not needed
            break;
        }
        remaining = size;
        framing = Framing::chunkData;
    }
    pending.remove(0, offset);
}
