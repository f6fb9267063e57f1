#pragma once

// Internal to the download library.

#include <QHash>
#include <QString>

#include <optional>

// What the download manager has learnt of files in LM Studio's folder: whether the file at a path is
// the file a download wants (its size, and for an LFS file its SHA-256, checked once). A verdict holds
// while the file is unchanged (same inode, size and modification time) and for the life of the
// process, so a large file is hashed once. Main thread only.
class VerifiedFiles {
public:
    // The verdict recorded for path when the file there is still the one it was made for.
    std::optional<bool> verdict(const QString& path) const;
    // Records whether the file now at path is the wanted one; nothing when there is no file.
    void record(const QString& path, bool wanted);

private:
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool wanted = false;
    };
    static std::optional<Stamp> stampOf(const QString& path);

    QHash<QString, Stamp> stamps;
};
