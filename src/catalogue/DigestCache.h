#pragma once

#include "catalogue/FileIdentity.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

// The SHA-256 digests of weights files that had to be read to learn them, kept across runs so that each
// file is read once in its life: one line per file, "<device> <inode> <size> <mtime ns> <64 hex>".
//
// The file is outside input (another process, a full disk, a user may have put anything there): it is
// read once, at the first lookup, and only when it is a regular file of at most maxFileBytes; lines that
// do not have exactly this form are skipped, and so is the whole file when it is larger. It is written
// whole through a temporary file and a rename, so a reader never sees half of it, and never grows past
// what a later start would read back: beyond maxEntries the oldest entries are dropped. A cache that
// cannot be written works in memory for this run. Safe to use from several threads.
class DigestCache {
public:
    static constexpr qint64 maxFileBytes = 4 * 1024 * 1024;
    static constexpr qsizetype maxEntries = 20000;

    // The cache kept at filePath; nothing is read until it is first asked.
    explicit DigestCache(const QString& filePath = defaultPath());

    // $XDG_CACHE_HOME/larkspan/digests, else ~/.cache/larkspan/digests.
    static QString defaultPath();

    std::optional<QByteArray> find(const FileIdentity& identity) const;
    // Records the digest (64 lowercase hex digits) and writes the file.
    void insert(const FileIdentity& identity, const QByteArray& sha256);

private:
    void loadOnce() const;
    void save() const;

    QString path;
    mutable QMutex lock;
    mutable bool loaded = false;
    mutable QHash<FileIdentity, QByteArray> digests;
    mutable QList<FileIdentity> order;   // oldest first
};
