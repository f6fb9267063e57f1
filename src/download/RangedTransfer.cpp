#include "download/RangedTransfer.h"

#include "download/FileTransfer.h"
#include "download/OrderedDigest.h"
#include "download/PartialFile.h"
#include "download/RangeFetch.h"
#include "download/TransferHttp.h"
#include "http/HttpConnectionPool.h"

#include "catalogue/HubCacheLayout.h"

#include <QDir>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// A connection that runs out of ranges takes half of another's remaining bytes only when that half
// is at least this long: a shorter one would be done before a new request had its first byte.
constexpr qint64 smallestSharedRange = 4 * 1024 * 1024;

// True when the file system of fd reports holes in sparse files (SEEK_HOLE); on others lseek
// takes the whole file for data, which would pass holes off as bytes.
bool reportsHoles(int fd)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:   // ext2, ext3, ext4
    case 0x58465342UL:   // XFS
    case 0x9123683EUL:   // Btrfs
    case 0x01021994UL:   // tmpfs
    case 0xF2F52010UL:   // F2FS
    case 0x2FC12FC1UL:   // ZFS
        return true;
    default:
        return false;
    }
}

// How far a range's bytes really reach in the partial file. The saved progress was recorded after
// its bytes were written, so it stands as long as the file is that long. A crash may have left more:
// each range is written in order from its start, so its bytes end where the first hole after its
// start begins. Holes are reported in whole blocks and the block before one may be only partly
// written, so one block is given up: a few kilobytes fetched twice, never a gap taken for data.
qint64 verifiedNext(int fd, bool holesReported, const ByteRange& range, qint64 fileLength, qint64 blockSize)
{
    const qint64 saved = std::clamp(std::min(range.next, fileLength), range.start, range.end);
    if (!holesReported || fileLength <= range.start)
        return saved;
    const off_t hole = ::lseek(fd, off_t(range.start), SEEK_HOLE);
    if (hole < 0)
        return saved;
    const qint64 dataEnd = std::min<qint64>(hole, range.end);
    const qint64 surelyWritten = std::clamp((dataEnd / blockSize) * blockSize - blockSize, range.start, range.end);
    return std::max(saved, surelyWritten);
}

}   // namespace

QList<ByteRange> piecesOfFile(qint64 size, qint64 shortest, int connections, qint64 from)
{
    constexpr qint64 mostPieces = 256;
    from = std::clamp(from, qint64(0), size);
    QList<ByteRange> ranges;
    if (from > 0)
        ranges.append(ByteRange{0, from, from});
    const qint64 rest = size - from;
    if (rest <= 0)
        return ranges;
    const qint64 pieceLength = std::max({qint64(1), shortest, (rest + mostPieces - 1) / mostPieces});
    qint64 count = std::max(qint64(1), rest / pieceLength);
    if (connections > 0 && count > connections)
        count -= count % connections;
    for (qint64 index = 0; index < count; ++index) {
        const qint64 start = from + rest * index / count;
        const qint64 end = from + rest * (index + 1) / count;
        ranges.append(ByteRange{start, end, start});
    }
    return ranges;
}

RangedTransfer::RangedTransfer(HttpConnectionPool& connections, ResumeData resume, const QUrl& servedFrom,
                               const QString& blobsFolder, int connectionLimit, Timeouts timeouts, QObject* parent)
    : Transfer(parent), network(connections), fileUrl(resume.url),
      firstUrl(servedFrom.isEmpty() ? resume.url : servedFrom), folder(blobsFolder),
      blob(resume.blobName.value_or(QString())), validator(resume.validator), fileSize(resume.fileSize.value_or(0)),
      limit(std::max(1, connectionLimit)), limits(timeouts), ranges(resume.ranges),
      carriedDigest(std::move(resume.digest))
{
    for (const ByteRange& range : std::as_const(ranges)) {
        fetches.append(nullptr);
        written += range.receivedBytes();
    }
    wholeTimer.setSingleShot(true);
    connect(&wholeTimer, &QTimer::timeout, this, [this] { failWith(timedOutMessage); });
}

RangedTransfer::~RangedTransfer()
{
    stopFetches();
    file.close();
}

void RangedTransfer::start()
{
    if (started || done)
        return;
    started = true;
    wholeTimer.start(limits.wholeMs);
    // The ranges must cover the file exactly, in order: anything else is not a file to continue.
    bool covered = !ranges.isEmpty() && ranges.first().start == 0 && ranges.last().end == fileSize;
    for (int index = 0; covered && index < ranges.size(); ++index) {
        const ByteRange& range = ranges[index];
        covered = range.start <= range.next && range.next <= range.end && range.start < range.end &&
                  (index == 0 || ranges[index - 1].end == range.start);
    }
    if (!covered || !isPlainPathSegment(blob) || validator.isEmpty() || !isHttpUrl(fileUrl)) {
        QTimer::singleShot(0, this, [this] { failWith(wrongRangeMessage); });
        return;
    }
    QDir().mkpath(folder);
    // The partial file continues where it is; a split whose stream brought no byte yet left none.
    const QString path = folder + QLatin1Char('/') + FileTransfer::partialName(blob);
    struct stat present {};
    const bool exists = ::lstat(QFile::encodeName(path).constData(), &present) == 0;
    if (const std::optional<QString> error =
            file.openPartial(path, exists ? PartialOpenMode::existing : PartialOpenMode::fresh)) {
        QTimer::singleShot(0, this, [this, message = *error] { failWith(message); });
        return;
    }
    struct stat info {};
    const qint64 blockSize = ::fstat(file.handle(), &info) == 0 && info.st_blksize > 0 ? info.st_blksize : 4096;
    const qint64 length = file.size();
    const bool holesReported = reportsHoles(file.handle());
    written = 0;
    guessedFrom.clear();
    guessedTo.clear();
    for (ByteRange& range : ranges) {
        const qint64 recorded = std::clamp(std::min(range.next, length), range.start, range.end);
        range.next = verifiedNext(file.handle(), holesReported, range, length, blockSize);
        guessedFrom.append(range.next > recorded ? recorded : -1);
        guessedTo.append(range.next);
        written += range.receivedBytes();
    }
    // The digest carried over from one stream covers its bytes, the first range; otherwise it
    // starts from the file's first byte.
    std::shared_ptr<ContentDigest> digest = ContentDigest::forBlobName(blob, fileSize);
    qint64 hashedBefore = 0;
    if (digest && carriedDigest && ranges.first().isDone() && carriedDigest->kind() == digest->kind() &&
        carriedDigest->size() == digest->size()) {
        digest = std::move(carriedDigest);
        hashedBefore = ranges.first().end;
    }
    carriedDigest.reset();
    if (digest)
        startDigest(std::move(digest), hashedBefore);
    startWaitingRanges();
    shareLongestRanges();
    if (connectionCount() == 0)
        QTimer::singleShot(0, this, [this] { finishIfComplete(); });
}

void RangedTransfer::startDigest(std::shared_ptr<ContentDigest> digest, qint64 hashedBefore)
{
    ordered = new OrderedDigest(file.fileName(), std::move(digest), hashedBefore, this);
    connect(ordered, &OrderedDigest::advanced, this, &RangedTransfer::finishIfComplete);
    connect(ordered, &OrderedDigest::failed, this, &RangedTransfer::failWith);
    ordered->reach(prefixEnd());
}

bool RangedTransfer::refetchGuessedRanges()
{
    bool any = false;
    // From the last range back, so the places of those not yet looked at stay where they are.
    for (int index = int(ranges.size()) - 1; index >= 0; --index) {
        const qint64 from = guessedFrom.value(index, -1);
        if (from < 0)
            continue;
        // Every range is in: only the guessed bytes [from, to) come again, as a range of their own
        // between the bytes before them and the ones the range brought after them.
        const ByteRange whole = ranges[index];
        const qint64 to = std::clamp(guessedTo.value(index, whole.end), from, whole.end);
        guessedFrom[index] = -1;
        if (to <= from)
            continue;
        QList<ByteRange> pieces;
        if (from > whole.start)
            pieces.append(ByteRange{whole.start, from, from});
        pieces.append(ByteRange{from, to, from});
        if (to < whole.end)
            pieces.append(ByteRange{to, whole.end, whole.end});
        ranges[index] = pieces.first();
        for (qsizetype piece = 1; piece < pieces.size(); ++piece) {
            ranges.insert(index + piece, pieces[piece]);
            fetches.insert(index + piece, nullptr);
            guessedFrom.insert(index + piece, -1);
            guessedTo.insert(index + piece, -1);
        }
        written -= to - from;
        any = true;
    }
    if (!any)
        return false;
    // The check starts over from the file's first byte, over what is on disk and what comes again.
    ordered->stop();
    disconnect(ordered, nullptr, this, nullptr);
    ordered->deleteLater();
    startDigest(ContentDigest::forBlobName(blob, fileSize), 0);
    startWaitingRanges();
    return true;
}

void RangedTransfer::startWaitingRanges()
{
    for (int index = 0; index < ranges.size() && connectionCount() < limit && !done; ++index) {
        if (ranges[index].isDone() || fetches[index])
            continue;
        const RangeFetch::Source source{firstUrl, fileUrl, validator, fileSize};
        auto* fetch = new RangeFetch(network, source, ranges[index], file.handle(), limits.idleMs, this);
        fetches[index] = fetch;
        // A range's place in the list moves when a range before it is split, so it is looked up.
        connect(fetch, &RangeFetch::advanced, this, [this, fetch](qint64 bytes) { onAdvanced(indexOf(fetch), bytes); });
        connect(fetch, &RangeFetch::completed, this, [this, fetch] { onCompleted(indexOf(fetch)); });
        connect(fetch, &RangeFetch::failed, this, [this](const TransferOutcome& outcome) { finishWith(outcome); });
        connect(fetch, &RangeFetch::refused, this, [this] {
            TransferOutcome outcome;
            outcome.kind = TransferOutcome::Kind::rangesRefused;
            finishWith(std::move(outcome));
        });
        fetch->start();
    }
}

int RangedTransfer::indexOf(const RangeFetch* fetch) const
{
    const qsizetype index = fetches.indexOf(fetch);
    Q_ASSERT(index >= 0);
    return int(index);
}

bool RangedTransfer::hasWaitingRange() const
{
    for (int index = 0; index < ranges.size(); ++index) {
        if (!ranges[index].isDone() && !fetches[index])
            return true;
    }
    return false;
}

// Near the end of a file a connection runs out of ranges while others still have far to go: it
// takes the second half of the range with the most left, so all connections finish together.
void RangedTransfer::shareLongestRanges()
{
    while (started && !done && connectionCount() < limit && !hasWaitingRange()) {
        int longest = -1;
        qint64 most = 0;
        for (int index = 0; index < fetches.size(); ++index) {
            if (!fetches[index])
                continue;
            const ByteRange& range = fetches[index]->range();
            if (range.end - range.next > most) {
                most = range.end - range.next;
                longest = index;
            }
        }
        if (longest < 0 || most < 2 * smallestSharedRange)
            return;
        const ByteRange taken = fetches[longest]->range();
        const qint64 middle = taken.next + most / 2;
        if (!fetches[longest]->shortenTo(middle))
            return;
        ranges[longest] = fetches[longest]->range();
        ranges.insert(longest + 1, ByteRange{middle, taken.end, middle});
        fetches.insert(longest + 1, nullptr);
        if (longest < guessedFrom.size()) {
            guessedFrom.insert(longest + 1, -1);
            guessedTo.insert(longest + 1, -1);
        }
        startWaitingRanges();
    }
}

void RangedTransfer::onAdvanced(int index, qint64 bytes)
{
    ranges[index].next = fetches[index]->range().next;
    written += bytes;
    Q_EMIT wroteData(written);
    if (ordered && !done)
        ordered->reach(prefixEnd());
}

void RangedTransfer::onCompleted(int index)
{
    RangeFetch* fetch = fetches[index];
    ranges[index] = fetch->range();
    fetches[index] = nullptr;
    fetch->deleteLater();
    const int before = connectionCount();
    startWaitingRanges();
    shareLongestRanges();
    if (connectionCount() <= before) {
        const QPointer<RangedTransfer> self(this);
        Q_EMIT connectionsReleased();
        if (!self)
            return;
    }
    finishIfComplete();
}

// The file is received when every range is in and, for a name that is a digest, the digest has
// caught up with the whole file and matches.
void RangedTransfer::finishIfComplete()
{
    if (done || !started)
        return;
    for (const ByteRange& range : std::as_const(ranges)) {
        if (!range.isDone())
            return;
    }
    if (ordered) {
        ordered->reach(fileSize);
        if (!ordered->isIdle())
            return;
        if (!ordered->result().matches(blob)) {
            if (!refetchGuessedRanges())
                failWith(corruptMessage);
            return;
        }
    }
    file.close();
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::received;
    outcome.partialPath = file.fileName();
    outcome.blobName = blob;
    outcome.bytesReceived = fileSize;
    ownsFile = false;
    finishWith(std::move(outcome));
}

qint64 RangedTransfer::prefixEnd() const
{
    qint64 end = 0;
    for (const ByteRange& range : ranges) {
        if (range.start != end)
            break;
        end = range.next;
        if (!range.isDone())
            break;
    }
    return end;
}

ResumeData RangedTransfer::resumePoint() const
{
    return ResumeData{fileUrl, blob, written, validator, fileSize, nullptr, ranges};
}

ResumeData RangedTransfer::stopWithResumePoint()
{
    end();
    ownsFile = false;
    return resumePoint();
}

ResumeData RangedTransfer::resumeAfterEnd()
{
    ownsFile = false;
    return resumePoint();
}

qint64 RangedTransfer::bytesWritten() const
{
    return written;
}

void RangedTransfer::setConnectionLimit(int connections)
{
    const int before = limit;
    limit = std::max(1, connections);
    if (limit > before && started && !done) {
        startWaitingRanges();
        shareLongestRanges();
    }
}

int RangedTransfer::connectionCount() const
{
    return int(std::count_if(fetches.cbegin(), fetches.cend(),
                             [](const QPointer<RangeFetch>& fetch) { return !fetch.isNull(); }));
}

void RangedTransfer::stopFetches()
{
    for (QPointer<RangeFetch>& fetch : fetches) {
        if (fetch) {
            fetch->stop();
            fetch->deleteLater();
        }
        fetch = nullptr;
    }
}

bool RangedTransfer::end()
{
    if (done)
        return false;
    done = true;
    wholeTimer.stop();
    stopFetches();
    if (ordered) {
        // It may be the sender of the signal that ended the transfer.
        ordered->stop();
        disconnect(ordered, nullptr, this, nullptr);
        ordered->deleteLater();
        ordered = nullptr;
    }
    file.close();
    return true;
}

void RangedTransfer::failWith(const QString& message)
{
    finishWith(failureOutcome(message));
}
