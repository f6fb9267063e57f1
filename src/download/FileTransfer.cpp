#include "download/FileTransfer.h"

#include "download/BlobNames.h"
#include "download/PartialFile.h"
#include "download/PrefixDigest.h"
#include "download/TransferHttp.h"
#include "download/TransferRefusal.h"

#include "catalogue/HubCacheLayout.h"

#include "http/HttpGet.h"

#include <QDir>
#include <QPointer>

#include <cstring>

#include <sys/stat.h>

namespace {

const QString partialSuffix = QStringLiteral(".larkspan.incomplete");

// Bodies from this size on are hashed on a worker thread, with at most hashingBudget bytes waiting:
// a few milliseconds of hashing, however fast the network.
constexpr qint64 hashOnWorkerFrom = 16 * 1024 * 1024;
constexpr qint64 hashingBudget = 4 * 1024 * 1024;

}   // namespace

QString FileTransfer::partialName(const QString& blobName)
{
    return blobName + partialSuffix;
}

bool FileTransfer::isPartialName(const QString& fileName)
{
    return fileName.endsWith(partialSuffix) && fileName.size() > partialSuffix.size();
}

FileTransfer::FileTransfer(HttpConnectionPool& networkManager, const QUrl& url,
                           const std::optional<QString>& preRedirectEtag, std::optional<ResumeData> resume,
                           const QString& blobsFolder, Timeouts timeouts, Listing listing, QObject* parent)
    : Transfer(parent), fileUrl(resume ? resume->url : url), folder(blobsFolder), limits(timeouts),
      http(std::make_unique<HttpGet>(networkManager, fileRequestPolicy(readBufferSize, timeouts.idleMs))),
      listed(listing), capturedEtag(preRedirectEtag)
{
    if (resume && resume->blobName && isPlainPathSegment(*resume->blobName)) {
        blobName = resume->blobName;
        file.setFileName(partialPath());
        written = resume->offset;
        validator = resume->validator;
        expectedEnd = resume->fileSize;
        digest = resume->digest;
    }
    wholeTimer.setSingleShot(true);
    connect(&wholeTimer, &QTimer::timeout, this, [this] { finishWith(failureOutcome(timedOutMessage)); });
    connect(http.get(), &HttpGet::answered, this, &FileTransfer::onAnswered);
    connect(http.get(), &HttpGet::bodyData, this, &FileTransfer::onBodyData);
    connect(http.get(), &HttpGet::bodyEnded, this, &FileTransfer::onBodyEnded);
    connect(http.get(), &HttpGet::redirectAnswered, this, &FileTransfer::onRedirectAnswered);
    connect(http.get(), &HttpGet::failed, this,
            [this](const HttpFailure& failure) { onFailed(outcomeOfChain(failure, *http)); });
}

FileTransfer::~FileTransfer()
{
    if (prefixHashCancelled)
        prefixHashCancelled->store(true);
    http->stop();
    file.close();
}

QString FileTransfer::partialPath() const
{
    return folder + QLatin1Char('/') + partialName(blobName.value_or(QString()));
}

void FileTransfer::start()
{
    if (started || done)
        return;
    started = true;
    wholeTimer.start(limits.wholeMs);
    if (!isHttpUrl(fileUrl)) {
        failLater(badRedirectMessage);
        return;
    }
    const bool resumable =
        written > 0 && blobName && !validator.isEmpty() && !file.openPartial(partialPath(), PartialOpenMode::existing);
    if (!resumable) {
        forgetPartial();
        send(written);
        return;
    }
    // The partial file must hold exactly the bytes the resume data speaks of. A longer one keeps its
    // prefix; a shorter one (cut by a crash) continues from what is there.
    const qint64 onDisk = file.size();
    if (onDisk > written) {
        file.resize(written);
    } else if (onDisk < written) {
        // The digest kept from the pause covers bytes that are gone: it is rebuilt from what is left.
        dropDigest();
        written = onDisk;
    }
    std::shared_ptr<ContentDigest> rebuilt = ContentDigest::forBlobName(*blobName, expectedEnd);
    if (written == 0 || !rebuilt || digest) {
        continueFrom(written);
        return;
    }
    // Resumed after a restart: the check over the bytes already on disk is rebuilt off the main
    // thread before the rest is requested.
    prefixHashCancelled = std::make_shared<std::atomic<bool>>(false);
    digestFilePrefix(file.fileName(), written, rebuilt, prefixHashCancelled, this, [this, rebuilt](bool complete) {
        if (done)
            return;
        if (complete)
            digest = rebuilt;
        else
            forgetPartial();
        continueFrom(written);
    });
}

void FileTransfer::continueFrom(qint64 offset)
{
    // Killed between the last byte and the rename: nothing is left to ask for.
    if (offset > 0 && expectedEnd && offset == *expectedEnd && file.isOpen()) {
        receivingBody = true;
        QTimer::singleShot(0, this, [this] {
            if (!done)
                finishReceived();
        });
        return;
    }
    send(offset);
}

void FileTransfer::onFailed(const TransferOutcome& outcome)
{
    // Asked for the bytes after the partial file's end, the server says the file ends there: it is whole.
    if (outcome.kind == TransferOutcome::Kind::httpStatus && outcome.statusCode == 416 && requestedOffset > 0 &&
        outcome.unsatisfiedLength == requestedOffset && written == requestedOffset && file.isOpen() &&
        (!expectedEnd || *expectedEnd == written)) {
        expectedEnd = written;
        receivingBody = true;
        if (!prepareDigest())
            return;
        finishReceived();
        return;
    }
    finishWith(outcome);
}

ResumeData FileTransfer::resumePoint() const
{
    return ResumeData{fileUrl, blobName, written, validator, expectedEnd, nullptr, {}};
}

std::optional<FileTransfer::RangeOffer> FileTransfer::rangeOffer() const
{
    // Only an entity tag (quoted, not weak) holds every range to the same bytes.
    if (!receivingBody || done || !acceptsRanges || !expectedEnd || !blobName || !validator.startsWith('"'))
        return std::nullopt;
    return RangeOffer{http->url(), *blobName, validator, *expectedEnd};
}

ResumeData FileTransfer::stopWithResumePoint()
{
    return keptResumePoint(end());
}

ResumeData FileTransfer::resumeAfterEnd()
{
    return keptResumePoint(true);
}

ResumeData FileTransfer::keptResumePoint(bool wasRunning)
{
    ResumeData resume = resumePoint();
    if (hashing)
        hashing->settle();
    resume.digest = digest;
    // Bytes that no validator can vouch for are not kept: continuing restarts the file.
    if (!wasRunning || !started || written == 0 || validator.isEmpty() || !blobName) {
        discardPartial();
        resume.offset = 0;
        resume.validator.clear();
        resume.digest.reset();
    }
    ownsFile = false;
    return resume;
}

void FileTransfer::send(qint64 offset)
{
    requestedOffset = offset;
    receivingBody = false;
    answerEnd.reset();
    QByteArray range = offset > 0 ? "bytes=" + QByteArray::number(offset) + '-' : QByteArray();
    if (listed.size && *listed.size > listed.singleAnswerLimit && offset < *listed.size) {
        // Too large for one answer: the next range of at most the limit, from the first byte on.
        answerEnd = std::min(*listed.size, offset + listed.singleAnswerLimit);
        range = "bytes=" + QByteArray::number(offset) + '-' + QByteArray::number(*answerEnd - 1);
    }
    http->send(fileUrl, rangeFields(range, offset > 0 ? validator : QByteArray()));
}

// Takes a 2xx answer as the file's body, or ends it: a restart, a file already present or a failure.
void FileTransfer::onAnswered(const HttpHead& head)
{
    const int status = head.status;
    if (const std::optional<QString> encoded = encodedBodyMessage(head)) {
        finishWith(failureOutcome(*encoded));
        return;
    }

    const std::optional<qint64> length = contentLength(head);
    const bool appending = status == 206;
    if (appending) {
        // Only the rest of the file from the requested offset will do: a range that starts elsewhere,
        // stops before the file's end or disagrees with its length would place a wrong file.
        // A range of many ends where it was asked to, of a file of the listed size.
        const auto range = parseContentRange(head.value("Content-Range"));
        const bool rangeOfMany = answerEnd && range && range->last + 1 == *answerEnd && range->total == listed.size;
        if (!range || range->first != requestedOffset ||
            (!rangeOfMany && range->total && range->last + 1 != *range->total) ||
            (length && *length != range->last - range->first + 1)) {
            restartFromZero();
            return;
        }
        expectedEnd = rangeOfMany ? *range->total : range->last + 1;
        if (!rangeOfMany || *answerEnd == *expectedEnd)
            answerEnd.reset();
    } else {
        // A body without a length may bring no more than the file's announced size.
        answerEnd.reset();
        expectedEnd = length ? length : linkedSize ? linkedSize : listed.size;
    }

    const auto etag = headerIfPresent(head, QByteArrayLiteral("ETag"));
    const std::optional<QString> named = chooseBlobName(capturedEtag, etag ? blobNameFromHeader(*etag) : std::nullopt);
    if (appending && named && blobName && *named != *blobName) {
        restartFromZero();   // the file changed upstream: its partial bytes are another file's
        return;
    }
    const QString blob = named ? *named : blobName.value_or(randomBlobName());
    if (!appending && blobAlreadyPresent(blob, expectedEnd)) {
        finishPresent(blob, *expectedEnd);
        return;
    }
    if (blobName != blob || !file.isOpen()) {
        // Another file of the download may be writing this blob's partial file already.
        const QPointer<FileTransfer> self(this);
        Q_EMIT claimingPartial(blob);
        if (!self || done)
            return;
    }
    if (!openPartial(blob, appending))
        return;
    const QByteArray lastModified = head.value("Last-Modified");
    validator = etag && isStrongEtag(*etag) ? etag->trimmed() : lastModified.trimmed();
    acceptsRanges = appending || head.value("Accept-Ranges").trimmed().toLower() == "bytes";
    receivingBody = true;
    if (!prepareDigest())
        return;
    Q_EMIT bodyStarted();
}

// Opens blobs/<blob>.larkspan.incomplete for the body: as it is when the answer continues it, emptied
// otherwise (a server that ignores Range answers 200: start again from byte zero instead of appending
// a second copy).
bool FileTransfer::openPartial(const QString& blob, bool append)
{
    if (append && file.isOpen())
        return true;
    if (blobName != blob)
        forgetPartial();
    blobName = blob;
    written = 0;
    dropDigest();
    if (file.isOpen()) {
        if (file.resize(0))
            return true;
        finishWith(failureOutcome(file.errorString()));
        return false;
    }
    QDir().mkpath(folder);
    ownsFile = true;
    if (const std::optional<QString> error = file.openPartial(partialPath(), PartialOpenMode::fresh)) {
        finishWith(failureOutcome(*error));
        return false;
    }
    return true;
}

// Checks the body when its blob name is a SHA-256 or a git blob id, so the name can be held against
// the bytes.
bool FileTransfer::prepareDigest()
{
    std::unique_ptr<ContentDigest> wanted = ContentDigest::forBlobName(*blobName, expectedEnd);
    if (!wanted) {
        dropDigest();
        return true;
    }
    if (digest && digest->kind() == wanted->kind() && digest->size() == wanted->size())
        return true;
    dropDigest();
    digest = std::move(wanted);
    if (written == 0)
        return true;
    // The bytes already there were not digested as they arrived (a transfer resumed without its
    // digest, or a git blob whose length was only known at the end): digest them first.
    if (const std::optional<QString> error = feedFilePrefix(file.fileName(), written, *digest)) {
        finishWith(failureOutcome(*error));
        return false;
    }
    return true;
}

// True when blobs/<blob> already holds a file of this size: the same content, placed by an earlier
// download of this or another repository.
bool FileTransfer::blobAlreadyPresent(const QString& blob, std::optional<qint64> size) const
{
    if (!size || !isPlainPathSegment(blob))
        return false;
    struct stat info {};
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + blob);
    return ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && qint64(info.st_size) == *size;
}

void FileTransfer::restartFromZero()
{
    if (restartedOnce) {
        finishWith(failureOutcome(wrongRangeMessage));
        return;
    }
    restartedOnce = true;
    if (file.isOpen())
        file.resize(0);
    written = 0;
    dropDigest();
    validator.clear();
    send(0);
}

// Closes and removes the partial file this transfer holds, if any.
void FileTransfer::forgetPartial()
{
    file.close();
    discardPartial();
    file.setFileName(QString());
    ownsFile = true;
    written = 0;
    dropDigest();
}

void FileTransfer::dropDigest()
{
    hashing.reset();
    digest.reset();
}

void FileTransfer::feedDigest(const QByteArray& chunk)
{
    if (!digest)
        return;
    // A large body is hashed on a thread of its own while the next bytes arrive; a small one is done
    // before a thread would have started.
    if (!hashing && expectedEnd && *expectedEnd >= hashOnWorkerFrom)
        hashing = std::make_unique<DigestWorker>(digest, hashingBudget);
    if (hashing)
        hashing->add(chunk);
    else
        digest->addData(chunk.constData(), chunk.size());
}

void FileTransfer::onBodyData(const QByteArray& chunk)
{
    if (expectedEnd && chunk.size() > *expectedEnd - written) {
        // More than the file holds: nothing past its end is written.
        finishWith(failureOutcome(tooLongBodyMessage));
        return;
    }
    if (const int error = writeAllAt(file.handle(), chunk, written); error != 0) {
        finishWith(failureOutcome(QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    feedDigest(chunk);
    written += chunk.size();
    Q_EMIT wroteData(written);
}

void FileTransfer::onBodyEnded(const QString& networkError)
{
    // One range of many arrived whole: the next one follows on.
    if (answerEnd && written == *answerEnd && networkError.isEmpty()) {
        send(written);
        return;
    }
    // A body shorter than announced is a cut connection, whatever the network layer calls it.
    if (expectedEnd && written != *expectedEnd) {
        finishWith(lostConnectionOutcome(cutBodyMessage));
        return;
    }
    if (!networkError.isEmpty()) {
        finishWith(lostConnectionOutcome(networkError));
        return;
    }
    finishReceived();
}

void FileTransfer::finishReceived()
{
    // A git blob id covers the size, so a body of unannounced length is checked once it is whole.
    if (!digest && isGitBlobName(*blobName)) {
        expectedEnd = written;
        if (!prepareDigest())
            return;
    }
    if (hashing)
        hashing->settle();
    if (digest && !digest->matches(*blobName)) {
        finishWith(failureOutcome(corruptMessage));
        return;
    }
    file.close();
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::received;
    outcome.partialPath = file.fileName();
    outcome.blobName = *blobName;
    outcome.bytesReceived = written;
    ownsFile = false;
    finishWith(std::move(outcome));
}

// Each hop may name the blob and its size before any byte is sent.
void FileTransfer::onRedirectAnswered(const HttpHead& head)
{
    const auto linked = headerIfPresent(head, QByteArrayLiteral("X-Linked-Etag"));
    const auto etag = linked ? linked : headerIfPresent(head, QByteArrayLiteral("ETag"));
    if (etag) {
        // An unsafe name counts as absent: the earlier one (if any) stays.
        if (const std::optional<QString> name = blobNameFromHeader(*etag))
            capturedEtag = name;
    }
    if (const auto size = headerIfPresent(head, QByteArrayLiteral("X-Linked-Size")))
        linkedSize = parseCount(size->trimmed());
    // The hub names the blob and its size before sending any byte: a blob already in the cache is
    // linked rather than fetched again.
    if (capturedEtag && blobAlreadyPresent(*capturedEtag, linkedSize)) {
        finishPresent(*capturedEtag, *linkedSize);
        return;
    }
    Q_EMIT redirected();
}

void FileTransfer::finishPresent(const QString& blob, qint64 size)
{
    forgetPartial();
    TransferOutcome outcome;
    outcome.kind = TransferOutcome::Kind::alreadyPresent;
    outcome.blobName = blob;
    outcome.bytesReceived = size;
    finishWith(std::move(outcome));
}

bool FileTransfer::end()
{
    if (done)
        return false;
    done = true;
    if (prefixHashCancelled)
        prefixHashCancelled->store(true);
    wholeTimer.stop();
    http->stop();
    file.close();
    return true;
}

void FileTransfer::failLater(const QString& message)
{
    QTimer::singleShot(0, this, [this, message] { finishWith(failureOutcome(message)); });
}
