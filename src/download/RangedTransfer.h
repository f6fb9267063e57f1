#pragma once

// Internal to the download library.

#include "download/ByteRange.h"
#include "download/Transfer.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class HttpConnectionPool;
class OrderedDigest;
class RangeFetch;

// The ranges a file of size bytes is fetched in on connections connections when its first from bytes
// are already in the partial file: a finished range [0, from) when from > 0, then pieces of
// [from, size) of nearly equal length, at least shortest bytes each (one piece when shorter) and at
// most 256 of them, none fetched yet. When there are more pieces than connections, the connections
// take them in order, so the gap-free prefix, and the digest behind it, grow steadily instead of
// waiting for the last range to end; their number is then a multiple of the connections, so that no
// connection is left with a last piece while the others idle.
QList<ByteRange> piecesOfFile(qint64 size, qint64 shortest, int connections, qint64 from = 0);

// The transfer of one file in ranges, each on a connection of its own (RangeFetch), written at their
// offsets into the one partial file blobs/<blob>.larkspan.incomplete. At most connectionLimit ranges
// are fetched at once, the first waiting ones first; a finished range hands its connection to the
// next waiting one, or gives it back. The file's SHA-256 or git blob id is fed in order as the gap-free prefix grows
// (OrderedDigest) and checked before the file counts as received.
//
// Built from resume data that names the blob, its validator, its size and its ranges: after a split,
// a pause or a restart alike. A digest in it covers the first range, finished; without one the
// digest starts from the file's first byte. Progress saved in the ranges is checked against the partial file first,
// so bytes a crash left unrecorded are kept and bytes that never reached the disk are fetched again.
// Holes are only a hint (a file system may report unwritten data as written): when the file then fails
// its check, the ranges that were taken further than their record are fetched again from the record
// before the file counts as corrupt. A range that fails twice fails the file; a server that answers a range with the
// whole file ends the transfer as rangesRefused, with the partial file removed.
class RangedTransfer : public Transfer {
    Q_OBJECT
public:
    // servedFrom: where the file was last served from, so the ranges skip the redirects (empty:
    // resume.url).
    RangedTransfer(HttpConnectionPool& network, ResumeData resume, const QUrl& servedFrom, const QString& blobsFolder,
                   int connectionLimit, Timeouts timeouts, QObject* parent = nullptr);
    ~RangedTransfer() override;

    void start() override;
    ResumeData stopWithResumePoint() override;
    ResumeData resumePoint() const override;
    qint64 bytesWritten() const override;
    int connectionCount() const override;
    // The most connections the ranges may hold from now on. A higher limit starts waiting ranges at
    // once; a lower one takes effect as running ranges end (a range is never cut short for it).
    void setConnectionLimit(int connections);

private:
    void startWaitingRanges();
    // Splits running ranges for connections that have no range left to start.
    void shareLongestRanges();
    bool hasWaitingRange() const;
    int indexOf(const RangeFetch* fetch) const;
    void onAdvanced(int index, qint64 bytes);
    void onCompleted(int index);
    void finishIfComplete();
    qint64 prefixEnd() const;
    void stopFetches();
    bool end() override;
    ResumeData resumeAfterEnd() override;
    void failWith(const QString& message);

    HttpConnectionPool& network;
    const QUrl fileUrl;
    const QUrl firstUrl;
    const QString folder;
    const QString blob;
    const QByteArray validator;
    const qint64 fileSize;
    int limit;
    const Timeouts limits;

    void startDigest(std::shared_ptr<ContentDigest> digest, qint64 hashedBefore);
    // After a failed check: when progress was taken from the file's holes rather than from the record,
    // fetch the bytes taken that way again (each range's own from its recorded progress to where the
    // holes put it, not on to its end); false when there is none to fetch again.
    bool refetchGuessedRanges();

    QList<ByteRange> ranges;   // in file order
    QList<qint64> guessedFrom;   // by range: its recorded progress when the file's holes put it further, else -1
    QList<qint64> guessedTo;   // by range: where the holes put it, when guessedFrom is not -1
    std::shared_ptr<ContentDigest> carriedDigest;   // until start: the digest of the first range, if any
    QList<QPointer<RangeFetch>> fetches;   // by range; null while waiting or done
    OrderedDigest* ordered = nullptr;
    QTimer wholeTimer;
    qint64 written = 0;
    bool started = false;
    bool done = false;
};
