#include "download/DownloadManager.h"

#include "download/BlobNames.h"
#include "download/Download.h"
#include "download/DownloadJournal.h"
#include "download/DownloadPlacement.h"
#include "download/FreeSpaceCheck.h"

#include "catalogue/HubCacheLayout.h"
#include "catalogue/StoreRoots.h"
#include "hub/HubEndpoints.h"
#include "hub/HubToken.h"
#include "hub/HuggingFaceAPI.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>

namespace {

const QString badResponseMessage = QStringLiteral("Bad response.");
const QString authenticationMessage = QStringLiteral("Model requires HuggingFace authentication.");
const QString notFoundMessage = QStringLiteral("Model file not found.");
const QString missingShaMessage = QStringLiteral("Missing commit sha.");
const QString lmStudioNameMessage =
    QStringLiteral("LM Studio's folder takes repositories named “publisher/model” with distinct file names only.");

qint64 monotonicMilliseconds()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

QString unsafeNameMessage(const QString& what, const QString& name)
{
    return QStringLiteral("Refused an unsafe %1 from the server: “%2”").arg(what, name);
}

// A refusal of a repository: without a token the user has to log in; with one, the usual reason is a
// gated model whose licence that account has not accepted yet. The token itself is never shown.
QString refusalMessage(const QString& repoID)
{
    if (!hubToken())
        return authenticationMessage;
    return QStringLiteral("Access to this model is restricted: accept its licence on %1 while logged in to the "
                          "account of your HuggingFace token, then download it again.")
        .arg(appendingPath(hubBaseURL(), repoID).toString());
}

// Why the file list of a repository could not be had: a refusal with a token is the licence case.
QString preparationFailureMessage(const QString& repoID, const APIError& error)
{
    const bool refused = error.kind == APIError::Kind::http && (error.statusCode == 401 || error.statusCode == 403);
    return refused && hubToken() ? refusalMessage(repoID) : error.description();
}

QString statusMessage(const QString& repoID, int status)
{
    if (status == 401 || status == 403)
        return refusalMessage(repoID);
    if (status == 404)
        return notFoundMessage;
    return QStringLiteral("HTTP ") + QString::number(status);
}

QString blobsFolder(const QString& repoID)
{
    return repoDirectory(repoID) + QStringLiteral("/blobs");
}

QUrl fileURL(const Download& record, int index)
{
    return appendingPath(appendingPathSegments(appendingPath(hubBaseURL(), record.repoID),
                                               {QStringLiteral("resolve"), record.sha.value_or(QString())}),
                         record.files.value(index).filename);
}

// Renames a received file from its partial name in LM Studio's folder to the file's base name, replacing an
// older copy. A file the transfer found already there under its blob name is copied instead.
FsResult<void> placeInLMStudio(const QString& repoID, const QString& filePath, const TransferOutcome& outcome)
{
    const std::optional<QString> target = lmStudioFilePath(repoID, filePath);
    const std::optional<QString> folder = lmStudioFolder(repoID);
    if (!target || !folder || !isPlainPathSegment(outcome.blobName)) {
        QFile::remove(outcome.partialPath);
        return FsResult<void>::failure(lmStudioNameMessage);
    }
    if (outcome.kind == TransferOutcome::Kind::alreadyPresent) {
        const QString source = *folder + QLatin1Char('/') + outcome.blobName;
        if (source == *target || isRegularFileOfSize(*target, outcome.bytesReceived))
            return {};
        QFile::remove(*target);
        if (!QFile::copy(source, *target))
            return FsResult<void>::failure(QStringLiteral("Could not copy %1 to %2").arg(source, *target));
        return {};
    }
    if (std::rename(QFile::encodeName(outcome.partialPath).constData(), QFile::encodeName(*target).constData()) != 0) {
        const int error = errno;
        QFile::remove(outcome.partialPath);
        return FsResult<void>::failure(qt_error_string(error) + QStringLiteral(": ") + *target);
    }
    return {};
}

// Older versions streamed into ~/.cache/larkspan and never resumed those files.
void removeLegacyTemporaryFiles()
{
    QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/larkspan"));
    const QStringList stale =
        folder.entryList({QStringLiteral("download-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : stale)
        folder.remove(name);
    folder.rmdir(folder.path());
}

// Removes the partial files in folder that no unfinished download names.
void removeStalePartialFilesIn(const QString& path, const QSet<QString>& kept)
{
    QDir folder(path);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (FileTransfer::isPartialName(name) && !kept.contains(folder.filePath(name)))
            folder.remove(name);
    }
}

// Partial files in the hub cache and in LM Studio's model folders that no unfinished download names
// are what a crash or a lost state file left behind: nobody can continue them. Other tools' files are
// never touched.
void removeStalePartialFiles(const QSet<QString>& kept)
{
    const QString hub = hubCacheRoot();
    for (const QString& repo : QDir(hub).entryList({QStringLiteral("models--*")}, QDir::Dirs | QDir::NoSymLinks))
        removeStalePartialFilesIn(hub + QLatin1Char('/') + repo + QStringLiteral("/blobs"), kept);
    const QString lmStudio = lmStudioRoot();
    const auto folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    for (const QString& publisher : QDir(lmStudio).entryList(folders)) {
        const QString publisherPath = lmStudio + QLatin1Char('/') + publisher;
        for (const QString& model : QDir(publisherPath).entryList(folders))
            removeStalePartialFilesIn(publisherPath + QLatin1Char('/') + model, kept);
    }
}

}   // namespace

DownloadManager& DownloadManager::shared()
{
    // Lives until the process exits, like the application it serves.
    // Main thread only. Set before restoring: an observer of the restored downloads' notifications
    // may ask for the manager again.
    static DownloadManager* manager = nullptr;
    if (!manager) {
        manager = new DownloadManager();
        if (QCoreApplication* app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, manager, &DownloadManager::pauseAll);
        manager->restoreUnfinished();
    }
    return *manager;
}

DownloadManager::DownloadManager(QObject* parent) : QObject(parent), now(monotonicMilliseconds) {}

DownloadManager::~DownloadManager()
{
    for (const auto& entry : downloads) {
        Download& record = *entry.second;
        if (FileTransfer* transfer = record.task) {
            record.resumeData = transfer->cancelByProducingResumeData();
            record.task = nullptr;
            delete transfer;
        }
        saveState(record);
    }
}

void DownloadManager::restoreUnfinished()
{
    removeLegacyTemporaryFiles();
    QSet<QString> kept;
    for (const SavedDownload& saved : loadDownloadStates()) {
        if (registered(saved.repoID))
            continue;
        const bool placed = saved.selection.files
                                ? areFilesPlaced(saved.repoID, *saved.selection.files, saved.selection.destination)
                                : isRepoDownloaded(saved.repoID);
        if (placed) {
            removeDownloadState(saved.repoID);
            continue;
        }
        auto record = std::make_unique<Download>(saved.repoID, saved.totalBytes);
        record->selection = saved.selection;
        record->sha = saved.sha;
        record->files = saved.files;
        record->currentIndex = saved.currentIndex;
        for (int index = 0; index < saved.currentIndex; ++index)
            record->completedFileBytes += saved.files[index].transferredBytes;
        ResumeData resume{
            fileURL(*record, saved.currentIndex), saved.partialBlob, 0, saved.validator, saved.fileSize, nullptr};
        if (saved.partialBlob && !saved.validator.isEmpty()) {
            // What a crash left is what is on disk: continue from the partial file's end.
            const QString partial =
                stagingFolder(*record) + QLatin1Char('/') + FileTransfer::partialName(*saved.partialBlob);
            resume.offset = QFileInfo(partial).size();
            if (saved.fileSize && resume.offset > *saved.fileSize)
                resume.offset = 0;
            kept.insert(partial);
        }
        record->currentFileBytes = resume.offset;
        record->resumeData = resume;
        record->state =
            DownloadState::paused(record->progressFraction(), record->downloadedBytes(), record->totalBytes);
        const QString repoID = saved.repoID;
        const DownloadState state = record->state;
        downloads.emplace(repoID, std::move(record));
        postStateChange(repoID, state);
    }
    removeStalePartialFiles(kept);
}

void DownloadManager::pauseAll()
{
    QStringList running;
    for (const auto& entry : downloads) {
        if (entry.second->task)
            running.append(entry.first);
    }
    for (const QString& repoID : running)
        pauseDownload(repoID);
}

void DownloadManager::saveState(const Download& record)
{
    if (!record.sha)
        return;
    SavedDownload saved{record.repoID,   *record.sha, record.files, record.currentIndex, record.totalBytes, {}, {}, {},
                        record.selection};
    const std::optional<ResumeData> point =
        record.task ? std::optional<ResumeData>(record.task->resumePoint()) : record.resumeData;
    if (point && point->blobName && !point->validator.isEmpty()) {
        saved.partialBlob = point->blobName;
        saved.validator = point->validator;
        saved.fileSize = point->fileSize;
    }
    saveDownloadState(saved);
}

// Removes the partial file a paused download holds.
void DownloadManager::forgetPartial(Download& record)
{
    if (record.resumeData && record.resumeData->blobName)
        QFile::remove(stagingFolder(record) + QLatin1Char('/') +
                      FileTransfer::partialName(*record.resumeData->blobName));
    record.resumeData.reset();
}

void DownloadManager::setClock(std::function<qint64()> clock)
{
    now = std::move(clock);
}

void DownloadManager::setTimeouts(FileTransfer::Timeouts newTimeouts)
{
    timeouts = newTimeouts;
}

QNetworkAccessManager& DownloadManager::session()
{
    if (!network) {
        network = new QNetworkAccessManager(this);
        network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return *network;
}

void DownloadManager::startDownload(const QString& repoID, qint64 knownTotalBytes, const DownloadSelection& selection)
{
    // The id becomes a folder of the cache and a URL path: one that is unsafe (a NUL would name
    // another repository's folder) fails at once and registers nothing.
    if (!isSafeRepoID(repoID)) {
        postStateChange(
            repoID, DownloadState::failed(unsafeNameMessage(QStringLiteral("repository id"), printableRepoID(repoID))));
        return;
    }
    const bool placed =
        selection.files ? areFilesPlaced(repoID, *selection.files, selection.destination) : isRepoDownloaded(repoID);
    if (placed) {
        postStateChange(repoID, DownloadState::completed());
        return;
    }
    if (registered(repoID))
        return;
    auto record = std::make_unique<Download>(repoID, knownTotalBytes);
    record->selection = selection;
    Download& added = *record;
    downloads.emplace(repoID, std::move(record));
    postStateChange(repoID, added.state);
    if (registered(repoID) == &added) {
        if (selection.files)
            prepareSelection(added);
        else
            prepareDownload(added);
    }
}

void DownloadManager::prepareDownload(Download& record)
{
    const QString repoID = record.repoID;
    const Download* expected = &record;
    ModelDetailCall* call = HuggingFaceAPI::fetchModelDetail(repoID);
    connect(call, &ModelDetailCall::finished, this, [this, repoID, expected](const DetailOutcome& outcome) {
        Download* found = registered(repoID);
        if (!found || found != expected)
            return;
        Download& preparing = *found;
        if (!outcome) {
            failDownload(preparing, preparationFailureMessage(repoID, outcome.error()));
            return;
        }
        const HFModelDetail& detail = outcome.value();
        QList<HFRepoFiles::File> siblings;
        for (const HFModelDetail::Sibling& sibling : detail.siblings.value_or(QList<HFModelDetail::Sibling>()))
            siblings.append(HFRepoFiles::File{sibling.rfilename, std::nullopt, std::nullopt, std::nullopt});
        beginTransfers(preparing, detail.sha, siblings);
    });
}

// A selection needs the files' sizes: to skip what is placed already and to check the free space.
void DownloadManager::prepareSelection(Download& record)
{
    const QString repoID = record.repoID;
    const Download* expected = &record;
    RepoFilesCall* call = HuggingFaceAPI::fetchRepoFiles(repoID);
    connect(call, &RepoFilesCall::finished, this, [this, repoID, expected](const RepoFilesOutcome& outcome) {
        Download* found = registered(repoID);
        if (!found || found != expected)
            return;
        Download& preparing = *found;
        if (!outcome) {
            failDownload(preparing, preparationFailureMessage(repoID, outcome.error()));
            return;
        }
        beginTransfers(preparing, outcome.value().sha, outcome.value().siblings);
    });
}

void DownloadManager::beginTransfers(Download& record, const std::optional<QString>& sha,
                                     const QList<HFRepoFiles::File>& siblings)
{
    const QString repoID = record.repoID;
    if (!sha || siblings.isEmpty()) {
        failDownload(record, APIError::badResponse().description());
        return;
    }
    // Every name that becomes a path is checked before anything is written.
    if (!isPlainPathSegment(*sha)) {
        failDownload(record, unsafeNameMessage(QStringLiteral("commit sha"), *sha));
        return;
    }
    for (const HFRepoFiles::File& sibling : siblings) {
        if (!isSafeRepoFilePath(sibling.rfilename)) {
            failDownload(record, unsafeNameMessage(QStringLiteral("file name"), sibling.rfilename));
            return;
        }
    }
    const DownloadSelection& selection = record.selection;
    QList<HFRepoFiles::File> wanted;
    for (const HFRepoFiles::File& sibling : siblings) {
        if (!selection.files || selection.files->contains(sibling.rfilename))
            wanted.append(sibling);
    }
    if (wanted.isEmpty()) {
        failDownload(record, notFoundMessage);
        return;
    }
    QString destinationFolder = repoDirectory(repoID);
    if (selection.destination == DownloadDestination::lmStudio) {
        // LM Studio lists a model folder's files by name: two files of one base name would overwrite each other.
        QSet<QString> baseNames;
        for (const HFRepoFiles::File& file : std::as_const(wanted))
            baseNames.insert(file.rfilename.section(QLatin1Char('/'), -1));
        const std::optional<QString> folder = lmStudioFolder(repoID);
        if (!folder || baseNames.size() != wanted.size()) {
            failDownload(record, lmStudioNameMessage);
            return;
        }
        destinationFolder = *folder;
    }

    // A selection transfers only what is not placed yet; the bytes those need must fit on the disk.
    QList<DownloadFile> toTransfer;
    qint64 neededBytes = 0;
    bool sizesKnown = true;
    for (const HFRepoFiles::File& file : std::as_const(wanted)) {
        const std::optional<qint64> size = file.byteCount();
        if (selection.files &&
            isRegularFileOfSize(placedFilePath(repoID, *sha, file.rfilename, selection.destination), size)) {
            continue;
        }
        toTransfer.append(DownloadFile{file.rfilename, 0, std::nullopt});
        sizesKnown = sizesKnown && size;
        neededBytes += size.value_or(0);
    }
    if (selection.files && neededBytes > 0) {
        if (const std::optional<QString> shortage = freeSpaceShortageAt(destinationFolder, neededBytes)) {
            failDownload(record, *shortage);
            return;
        }
    }

    record.sha = sha;
    record.files = toTransfer;
    if (selection.files && sizesKnown)
        record.totalBytes = neededBytes;
    if (selection.destination == DownloadDestination::hubCache) {
        if (const FsResult<QString> prepared = prepareRepoDirectory(repoID, *sha); !prepared) {
            failDownload(record, prepared.error());
            return;
        }
    }
    saveState(record);
    setState(record, DownloadState::downloading(0, 0, record.totalBytes, 0));
    if (registered(repoID) == &record && !record.task)
        startNextFile(record);
}

QString DownloadManager::stagingFolder(const Download& record) const
{
    if (record.selection.destination == DownloadDestination::lmStudio)
        return lmStudioFolder(record.repoID).value_or(QString());
    return blobsFolder(record.repoID);
}

void DownloadManager::startNextFile(Download& record)
{
    if (record.currentIndex >= record.files.size()) {
        finishDownload(record);
        return;
    }
    if (!record.sha)
        return;
    record.currentFileBytes = 0;
    record.preRedirectEtag.reset();
    saveState(record);
    auto* transfer = new FileTransfer(session(), fileURL(record, record.currentIndex), std::nullopt, std::nullopt,
                                      stagingFolder(record), timeouts, this);
    record.task = transfer;
    watch(transfer);
    transfer->start();
}

void DownloadManager::watch(FileTransfer* transfer)
{
    connect(transfer, &FileTransfer::wroteData, this,
            [this, transfer](qint64 total) { handleProgress(transfer, total); });
    connect(transfer, &FileTransfer::redirected, this, [this, transfer] { handleRedirect(transfer); });
    // The partial file and its validator are known now: a crash from here on loses no byte of it.
    connect(transfer, &FileTransfer::bodyStarted, this, [this, transfer] {
        if (const Download* record = downloadForTask(transfer))
            saveState(*record);
    });
    connect(transfer, &FileTransfer::finished, this,
            [this, transfer](const TransferOutcome& outcome) { handleFinished(transfer, outcome); });
}

void DownloadManager::handleProgress(FileTransfer* transfer, qint64 totalBytesWritten)
{
    Download* record = downloadForTask(transfer);
    if (!record)
        return;
    record->currentFileBytes = totalBytesWritten;
    recordSpeedSample(record->speedSamples, now(), record->downloadedBytes());
    setState(*record, downloadingState(*record));
}

void DownloadManager::handleRedirect(FileTransfer* transfer)
{
    if (Download* record = downloadForTask(transfer))
        record->preRedirectEtag = transfer->preRedirectEtag();
}

void DownloadManager::handleFinished(FileTransfer* transfer, const TransferOutcome& outcome)
{
    transfer->deleteLater();
    Download* record = downloadForTask(transfer);
    if (!record) {
        if (outcome.kind == TransferOutcome::Kind::received)
            QFile::remove(outcome.partialPath);
        return;
    }
    record->task = nullptr;
    switch (outcome.kind) {
    case TransferOutcome::Kind::received:
    case TransferOutcome::Kind::alreadyPresent:
        completeFile(*record, outcome);
        return;
    case TransferOutcome::Kind::httpStatus:
        failDownload(*record, statusMessage(record->repoID, outcome.statusCode));
        return;
    case TransferOutcome::Kind::transferError:
        failDownload(*record, outcome.errorMessage);
        return;
    case TransferOutcome::Kind::notHttp:
        failDownload(*record, badResponseMessage);
        return;
    }
}

void DownloadManager::completeFile(Download& record, const TransferOutcome& outcome)
{
    const QString& blobHash = outcome.blobName;
    const bool received = outcome.kind == TransferOutcome::Kind::received;
    if (!record.sha) {
        if (received)
            QFile::remove(outcome.partialPath);
        failDownload(record, missingShaMessage);
        return;
    }
    DownloadFile& file = record.files[record.currentIndex];
    if (record.selection.destination == DownloadDestination::lmStudio) {
        if (const FsResult<void> placed = placeInLMStudio(record.repoID, file.filename, outcome); !placed) {
            failDownload(record, placed.error());
            return;
        }
    } else if (received) {
        if (const FsResult<QString> placed = placeBlob(record.repoID, outcome.partialPath, blobHash); !placed) {
            QFile::remove(outcome.partialPath);
            failDownload(record, placed.error());
            return;
        }
    }
    if (record.selection.destination == DownloadDestination::hubCache) {
        if (const FsResult<void> linked = linkSnapshotFile(record.repoID, *record.sha, file.filename, blobHash);
            !linked) {
            failDownload(record, linked.error());
            return;
        }
    }
    record.completedFileBytes += outcome.bytesReceived;
    record.currentFileBytes = 0;
    file.transferredBytes = outcome.bytesReceived;
    file.blobHash = blobHash;
    record.currentIndex += 1;
    record.task = nullptr;
    if (record.totalBytes < record.completedFileBytes)
        record.totalBytes = record.completedFileBytes;
    startNextFile(record);
}

void DownloadManager::finishDownload(Download& record)
{
    if (!record.sha)
        return;
    if (record.selection.destination == DownloadDestination::hubCache) {
        if (const FsResult<void> written = writeMainRef(record.repoID, *record.sha); !written) {
            failDownload(record, written.error());
            return;
        }
    }
    const QString repoID = record.repoID;
    const Download* finished = &record;
    removeDownloadState(repoID);
    setState(record, DownloadState::completed());
    if (registered(repoID) == finished)
        downloads.erase(repoID);
}

void DownloadManager::pauseDownload(const QString& repoID)
{
    Download* record = registered(repoID);
    if (!record || !record->task)
        return;
    FileTransfer* transfer = record->task;
    record->resumeData = transfer->cancelByProducingResumeData();
    transfer->deleteLater();
    record->task = nullptr;
    // Bytes that cannot be continued were dropped: the file starts again from zero.
    record->currentFileBytes = record->resumeData->offset;
    saveState(*record);
    setState(*record, DownloadState::paused(record->progressFraction(), record->downloadedBytes(), record->totalBytes));
}

void DownloadManager::resumeDownload(const QString& repoID)
{
    Download* record = registered(repoID);
    if (!record || !record->resumeData || record->task)
        return;
    auto* transfer = new FileTransfer(session(), QUrl(), record->preRedirectEtag, std::move(record->resumeData),
                                      stagingFolder(*record), timeouts, this);
    record->resumeData.reset();
    record->task = transfer;
    watch(transfer);
    setState(*record, downloadingState(*record));
    if (record == registered(repoID) && record->task == transfer)
        transfer->start();
}

const Download* DownloadManager::download(const QString& repoID) const
{
    const auto found = downloads.find(repoID);
    return found == downloads.end() ? nullptr : found->second.get();
}

QList<DownloadState> DownloadManager::registeredStates() const
{
    QList<DownloadState> states;
    for (const auto& entry : downloads)
        states.append(entry.second->state);
    return states;
}

void DownloadManager::postStateChange(const QString& repoID, const DownloadState& state)
{
    NotificationCenter::defaultCenter().post(
        downloadStateChangedNotification, this,
        {{downloadRepoIDKey, repoID}, {downloadStateKey, QVariant::fromValue(state)}});
}

void DownloadManager::failDownload(Download& record, const QString& message)
{
    const QString repoID = record.repoID;
    const Download* failed = &record;
    if (FileTransfer* transfer = record.task) {
        record.task = nullptr;
        transfer->cancel();
        transfer->deleteLater();
    }
    forgetPartial(record);
    removeDownloadState(repoID);
    setState(record, DownloadState::failed(message));
    if (registered(repoID) == failed)
        downloads.erase(repoID);
}

void DownloadManager::setState(Download& record, const DownloadState& state)
{
    record.state = state;
    postStateChange(record.repoID, state);
}

DownloadState DownloadManager::downloadingState(const Download& record) const
{
    return DownloadState::downloading(record.progressFraction(), record.downloadedBytes(), record.totalBytes,
                                      currentBytesPerSecond(record.speedSamples, now()));
}

Download* DownloadManager::downloadForTask(const FileTransfer* transfer)
{
    for (const auto& entry : downloads) {
        if (entry.second->task && entry.second->task == transfer)
            return entry.second.get();
    }
    return nullptr;
}

Download* DownloadManager::registered(const QString& repoID)
{
    const auto found = downloads.find(repoID);
    return found == downloads.end() ? nullptr : found->second.get();
}
