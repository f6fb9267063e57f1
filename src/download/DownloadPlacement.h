#pragma once

// Internal to the download library.

#include "download/DownloadDestination.h"
#include "download/Transfer.h"

#include "catalogue/FsResult.h"

#include <QString>
#include <QStringList>

#include <optional>

// Where the files of a download land, and whether they are there already. Pure path arithmetic and
// stat calls on the caller's thread; the names are checked (HubCacheLayout.h) before any path is built.

// The sha refs/main of repoID holds, when it holds one plain path segment.
std::optional<QString> mainRefSha(const QString& repoID);

// The LM Studio folder of a repository, <lmStudioRoot>/<publisher>/<repo>: only for an id of exactly two
// safe parts; none otherwise.
std::optional<QString> lmStudioFolder(const QString& repoID);

// Where a repository file lands in LM Studio's folder: the folder above plus the file's base name
// (LM Studio lists the files of a model folder, not of its subfolders). None for an unsafe name.
std::optional<QString> lmStudioFilePath(const QString& repoID, const QString& filePath);

// Where a file of the repository is read from once placed: the snapshot link of sha in the hub cache,
// or the LM Studio file. Empty when a name is unsafe.
QString placedFilePath(const QString& repoID, const QString& sha, const QString& filePath,
                       DownloadDestination destination);

// True when path (links followed) is a regular file, of expectedSize bytes when that is given.
bool isRegularFileOfSize(const QString& path, std::optional<qint64> expectedSize);

// True when every one of files is placed: for the hub cache, refs/main names a snapshot holding them
// all; for LM Studio, each file sits in the repository's folder.
bool areFilesPlaced(const QString& repoID, const QStringList& files, DownloadDestination destination);

// Puts a file a transfer received into LM Studio's folder under its base name: a rename of the
// partial file beside it that never replaces a file there (a different file of that name fails with
// differentFileMessage; one of the same size stays). A file the transfer found already there under
// its blob name is copied instead. Fails for a name LM Studio's folder cannot take.
FsResult<void> placeInLMStudio(const QString& repoID, const QString& filePath, const TransferOutcome& outcome);
