#pragma once

#include <QList>
#include <QString>

#include <optional>

// The files of one repository with their sizes: the hub's model detail asked with "blobs=true".
// Decoded by decodeRepoFiles (HubJson.h); never encoded. Names and hashes are as the hub sent them,
// unchecked: whoever turns one into a path checks it first (HubCacheLayout.h).
struct HFRepoFiles {
    // Where Git LFS keeps a large file: its content hash and size.
    struct LfsInfo {
        QString sha256;   // SHA-256 of the file's bytes, the name the cache gives its blob
        qint64 size = 0;   // the file's size in bytes

        friend bool operator==(const LfsInfo&, const LfsInfo&) = default;
    };

    // One file of the repository.
    struct File {
        QString rfilename;   // path relative to the repository root; may hold "/" for subfolders
        std::optional<qint64> size;   // bytes; the hub sends it for every file when asked with blobs
        std::optional<QString> blobId;   // the Git object id of the file (of its pointer, for LFS files)
        std::optional<LfsInfo> lfs;   // only for files stored with Git LFS

        // The file's size in bytes: size, else the LFS size, else none.
        std::optional<qint64> byteCount() const { return size ? size : lfs ? std::optional(lfs->size) : std::nullopt; }

        friend bool operator==(const File&, const File&) = default;
    };

    std::optional<QString> sha;   // the commit the list belongs to
    QList<File> siblings;   // every file, in the hub's order

    friend bool operator==(const HFRepoFiles&, const HFRepoFiles&) = default;
};
