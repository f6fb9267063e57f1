#pragma once

#include "catalogue/FsResult.h"

#include <QString>

// The hub cache layout shared with the other tools that read the cache:
//   models--<owner>--<name>/blobs/<blob>            the bytes of one file, named by its blob hash
//   models--<owner>--<name>/refs/main               the commit sha, exactly, written last
//   models--<owner>--<name>/snapshots/<sha>/<path>  relative symbolic link to ../…/blobs/<blob>
// All writing into the cache goes through these operations. They run on the caller's thread and
// return the file system's own description of a failure. Names that would reach a path (the repository
// id, the sha, the blob hash, the repository file path) are checked first; an unsafe name fails before
// any path is built or anything is written.

// Pure: hubCacheRoot joined with "models--" + the id's non-empty "/"-parts joined by "--". Builds the
// name only; callers that touch the disk check the id with isSafeRepoID first.
QString repoDirectory(const QString& repoID);

// True when something exists at <repo>/refs/main (following symbolic links); false for an unsafe id.
bool isRepoDownloaded(const QString& repoID);

// Creates blobs/, refs/ and snapshots/<sha>/ (with intermediates); returns the repository folder.
FsResult<QString> prepareRepoDirectory(const QString& repoID, const QString& sha);

// Writes the sha to refs/main atomically and durably (temporary file flushed to disk, then renamed).
FsResult<void> writeMainRef(const QString& repoID, const QString& sha);

// Moves the downloaded file to blobs/<blobHash>; an existing blob is kept and the download deleted.
FsResult<QString> placeBlob(const QString& repoID, const QString& downloadedFile, const QString& blobHash);

// Creates snapshots/<sha>/<filePath> as a relative link to the blob, replacing whatever sits there.
FsResult<void> linkSnapshotFile(const QString& repoID, const QString& sha, const QString& filePath,
                                const QString& blobHash);

// The checks applied to every name from the network before it reaches a path.
// A repository id: not empty, every "/"-separated part plain (no empty part, no "." or ".."), and no
// NUL or other control character and no "\" anywhere. A NUL would cut the path short at the system
// call and name another repository's folder.
bool isSafeRepoID(const QString& repoID);
// The id as a message can show it: control characters read as U+FFFD.
QString printableRepoID(const QString& repoID);
// A commit sha or blob name: one plain path segment (not empty, ".", "..", no "/", "\" or NUL).
bool isPlainPathSegment(const QString& name);
// A file path inside a repository: relative, every "/"-separated segment plain (so no empty segment,
// no leading or doubled "/", no "." or ".."), no "\" or NUL anywhere.
bool isSafeRepoFilePath(const QString& filePath);
