#include "download/DownloadManager.h"

// How a download gets its file list: the hub's tree listing is checked name by name, the files already
// placed are skipped (a whole repository's too: refs/main alone, as other clients write it before
// their first file, says nothing of the rest) and a selection's must fit on the destination's disk
// before any byte is fetched.

#include "download/DownloadMessages.h"
#include "download/DownloadPlacement.h"
#include "download/DownloadRecord.h"
#include "download/FreeSpaceCheck.h"
#include "download/PrefixDigest.h"
#include "download/VerifiedFiles.h"

#include "catalogue/HubCacheLayout.h"
#include "hub/HuggingFaceAPI.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

// The file list with sizes, from the tree of the hub's current commit: a download skips what is placed
// already, and a selection checks the free space.
void DownloadManager::prepareDownload(Download& record)
{
    const QString repoID = record.repoID;
    const Download* expected = &record;
    if (std::optional<HFRepoFiles> known = std::exchange(record.selection.listing, std::nullopt)) {
        // The list the choices were offered from: begun from the event loop, as an answer of the hub
        // would be, so the caller's start returns first.
        QTimer::singleShot(0, this, [this, repoID, expected, listing = std::move(*known)] {
            Download* found = registered(repoID);
            if (found && found == expected)
                beginTransfers(*found, listing);
        });
        return;
    }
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
        beginTransfers(preparing, outcome.value());
    });
}

// A file without a verdict counts as not verified, so nothing is hashed here; an empty list gives
// true.
bool DownloadManager::areVerifiedInLMStudio(const QString& repoID, const QStringList& files) const
{
    return std::all_of(files.cbegin(), files.cend(), [&](const QString& file) {
        return lmStudioFiles->verdict(lmStudioFilePath(repoID, file).value_or(QString())).value_or(false);
    });
}

// Hashes the file already at path and compares it with the hub's sha256. The digest is shared with
// the callback so that it outlives this call.
void DownloadManager::verifyThenBegin(Download& record, const HFRepoFiles& listing, const QString& path,
                                      const QString& sha256)
{
    const QString repoID = record.repoID;
    const Download* expected = &record;
    std::shared_ptr<ContentDigest> digest = ContentDigest::forBlobName(sha256, std::nullopt);
    const qint64 size = QFileInfo(path).size();
    digestFilePrefix(path, size, digest, std::make_shared<std::atomic<bool>>(false), this,
                     [this, repoID, expected, listing, path, sha256, digest](bool complete) {
                         // The verdict is recorded before beginTransfers runs again, because that
                         // pass looks it up instead of hashing the file anew. It is kept even when
                         // the download is gone by then. An incomplete read counts as no match.
                         lmStudioFiles->record(path, complete && digest->matches(sha256));
                         Download* found = registered(repoID);
                         if (found && found == expected)
                             beginTransfers(*found, listing);
                     });
}

void DownloadManager::beginTransfers(Download& record, const HFRepoFiles& listing)
{
    const QString repoID = record.repoID;
    const std::optional<QString>& sha = listing.sha;
    const QList<HFRepoFiles::File>& siblings = listing.siblings;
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
        const QString placed = placedFilePath(repoID, *sha, file.rfilename, selection.destination);
        if (selection.destination == DownloadDestination::lmStudio) {
            // A file of that name counts only when it is the wanted one; another is never replaced.
            struct stat there {};
            if (::lstat(QFile::encodeName(placed).constData(), &there) == 0) {
                std::optional<bool> wantedThere = lmStudioFiles->verdict(placed);
                if (!wantedThere) {
                    const bool sized = S_ISREG(there.st_mode) && (!size || qint64(there.st_size) == *size);
                    if (sized && file.lfs && isSha256Name(file.lfs->sha256)) {
                        verifyThenBegin(record, listing, placed, file.lfs->sha256);
                        return;
                    }
                    wantedThere = sized;
                    lmStudioFiles->record(placed, sized);
                }
                if (!*wantedThere) {
                    failDownload(record, differentFileMessage(placed));
                    return;
                }
                continue;
            }
        } else if (size && isRegularFileOfSize(placed, size)) {
            continue;
        }
        toTransfer.append(DownloadFile{file.rfilename, 0, std::nullopt, size});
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
    if (registered(repoID) == &record)
        schedule();
}
