#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QtGlobal>

#include <optional>

struct stat;

// What tells one version of one file from every other: a digest recorded under it stays true until the
// file is replaced (another inode), rewritten in place (another modification time) or resized.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;   // modification time in nanoseconds since the epoch

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

size_t qHash(const FileIdentity& identity, size_t seed = 0);

// The identity of the file `info` describes (from stat or fstat).
FileIdentity fileIdentityOf(const struct stat& info);

// The identity of the regular file at path (symbolic links followed); none for anything else or when
// it cannot be read. Runs on the caller's thread.
std::optional<FileIdentity> fileIdentity(const QByteArray& path);
