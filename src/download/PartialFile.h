#pragma once

// Internal to the download library.

#include <QFile>
#include <QString>

#include <optional>

enum class PartialOpenMode {
    fresh,   // whatever is at the path (a stale partial file, a planted link) is removed; created with O_EXCL
    existing,   // must already be a regular file of this user
};

// A download's partial file: a QFile opened (unbuffered, read-write) only through openPartial, never
// through a symbolic link, since a link planted under a partial file's name would otherwise send the
// bytes of a download, or their truncation, to whatever file it names; and created with O_EXCL, so
// no other writer's file is ever shared. fileName() is the path it was opened at.
class PartialFile : public QFile {
public:
    // On failure the file stays closed, without a name, and the file system's description is returned.
    std::optional<QString> openPartial(const QString& path, PartialOpenMode mode);

    // The path the file was opened at or named with (QFile itself forgets it for a file opened by its
    // descriptor).
    QString fileName() const { return path; }
    void setFileName(const QString& name);

private:
    QString path;
};
