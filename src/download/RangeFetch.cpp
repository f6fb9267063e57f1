#include "download/RangeFetch.h"

#include "download/TransferHttp.h"
#include "download/TransferRefusal.h"

#include <QPointer>

#include <algorithm>
#include <cstring>

RangeFetch::RangeFetch(HttpConnectionPool& network, const Source& fileSource, ByteRange range, int fileDescriptor,
                       int idleMs, QObject* parent)
    : QObject(parent), source(fileSource), part(range), fd(fileDescriptor),
      http(network, fileRequestPolicy(rangeReadBufferSize, idleMs))
{
    connect(&http, &HttpGet::answered, this, &RangeFetch::onAnswered);
    connect(&http, &HttpGet::bodyData, this, &RangeFetch::onBodyData);
    connect(&http, &HttpGet::bodyEnded, this, &RangeFetch::onBodyEnded);
    connect(&http, &HttpGet::failed, this, [this](const HttpFailure& failure) { fail(outcomeOfChain(failure, http)); });
}

void RangeFetch::start()
{
    send(source.url);
}

void RangeFetch::stop()
{
    stopped = true;
    http.stop();
}

bool RangeFetch::shortenTo(qint64 newEnd)
{
    if (newEnd <= part.next || newEnd >= part.end)
        return false;
    part.end = newEnd;
    return true;
}

void RangeFetch::send(const QUrl& target)
{
    askedEnd = part.end;
    http.send(target, rangeFields("bytes=" + QByteArray::number(part.next) + '-' + QByteArray::number(part.end - 1),
                                  source.validator));
}

void RangeFetch::onAnswered(const HttpHead& head)
{
    if (head.status != 206) {
        stop();
        Q_EMIT refused();
        return;
    }
    if (const std::optional<QString> encoded = encodedBodyMessage(head)) {
        failWith(*encoded);
        return;
    }
    // Exactly the bytes asked for, of a file of the length the ranges were cut from.
    const auto range = parseContentRange(head.value("Content-Range"));
    const std::optional<qint64> length = contentLength(head);
    if (!range || range->first != part.next || range->last != askedEnd - 1 || range->total != source.fileSize ||
        (length && *length != askedEnd - part.next)) {
        // A server that answers other bytes than asked does not serve these ranges: the file comes on
        // one stream instead, as when it answers 200.
        stop();
        Q_EMIT refused();
        return;
    }
}

void RangeFetch::onBodyData(const QByteArray& chunk)
{
    if (chunk.size() > askedEnd - part.next) {
        failWith(wrongRangeMessage);
        return;
    }
    // Past a shortened end, the bytes belong to the range another connection took over.
    const qint64 kept = std::min<qint64>(chunk.size(), part.end - part.next);
    if (const int error = writeAllAt(fd, kept < chunk.size() ? chunk.first(kept) : chunk, part.next); error != 0) {
        // A full disk or a failing one: another try would fail the same way.
        retried = true;
        failWith(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    part.next += kept;
    const QPointer<RangeFetch> self(this);
    Q_EMIT advanced(kept);
    if (!self || stopped || !part.isDone() || part.end == askedEnd)
        return;
    stop();
    Q_EMIT completed();
}

void RangeFetch::onBodyEnded()
{
    // A body shorter than the range is a cut connection, whatever the network layer calls it.
    if (!part.isDone()) {
        fail(lostConnectionOutcome(cutBodyMessage));
        return;
    }
    stop();
    Q_EMIT completed();
}

void RangeFetch::failWith(const QString& message)
{
    fail(failureOutcome(message));
}

// The first failure tries the rest of the range once more from the file's own address; the second
// ends the range.
void RangeFetch::fail(const TransferOutcome& outcome)
{
    if (stopped)
        return;
    // A refusing certificate or proxy refuses the file's own address as well.
    if (!retried && !outcome.keepsBytes) {
        retried = true;
        send(source.retryUrl);
        return;
    }
    stop();
    Q_EMIT failed(outcome);
}
