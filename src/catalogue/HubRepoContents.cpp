#include "catalogue/HubRepoContents.h"

#include "catalogue/FolderListing.h"
#include "catalogue/GgufLabel.h"
#include "catalogue/HubCacheLayout.h"
#include "catalogue/SmallFile.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace {

// refs/main holds a commit sha and nothing else; anything larger is not one.
constexpr qint64 refSizeLimit = 1024;
// Deeper than any repository's file tree; a bound, so a folder loop made by hand cannot hold the walk.
constexpr int deepestSnapshotFolder = 64;

std::optional<QByteArray> mainRefOf(const QByteArray& repoFolder)
{
    const std::optional<QByteArray> bytes = readSmallFile(repoFolder + "/refs/main", refSizeLimit);
    if (!bytes)
        return std::nullopt;
    const QByteArray sha = bytes->trimmed();
    if (!isPlainPathSegment(QString::fromUtf8(sha)) || QString::fromUtf8(sha).toUtf8() != sha)
        return std::nullopt;
    return sha;
}

bool hasPartialBlob(const QByteArray& repoFolder)
{
    bool found = false;
    listFolder(repoFolder + "/blobs", [&found](const dirent& entry) {
        const size_t length = std::strlen(entry.d_name);
        constexpr size_t suffix = sizeof(".incomplete") - 1;
        if (length > suffix && std::strcmp(entry.d_name + length - suffix, ".incomplete") == 0)
            found = true;
    });
    return found;
}

// A file of a snapshot: its path below the snapshot folder, and the blob its link names (empty when
// it is not a link into blobs/).
struct SnapshotFile {
    QByteArray path;
    QByteArray blob;
};

// The name in blobs/ that a snapshot link's target names ("../../blobs/<name>"), or empty.
QByteArray linkedBlob(const QByteArray& linkPath)
{
    char target[4096];
    const ssize_t length = readlink(linkPath.constData(), target, sizeof target);
    if (length <= 0 || length >= ssize_t(sizeof target))
        return {};
    const QByteArray text(target, length);
    const qsizetype at = text.lastIndexOf("blobs/");
    if (at < 0 || (at > 0 && text.at(at - 1) != '/'))
        return {};
    const QByteArray name = text.mid(at + 6);
    return name.isEmpty() || name.contains('/') ? QByteArray() : name;
}

// Every file below the snapshot folder whose link reaches a regular file (hidden ones included), in
// listing order. Linked folders are not entered, so a stray link cannot lead the walk out of the
// repository.
void collectSnapshotFiles(const QByteArray& folder, const QByteArray& relative, int depth, QList<SnapshotFile>& files)
{
    if (depth > deepestSnapshotFolder)
        return;
    QList<QByteArray> subfolders;
    listFolder(folder, [&](const dirent& entry) {
        const QByteArray name(entry.d_name);
        const QByteArray path = folder + '/' + name;
        struct stat own {};
        if (lstat(path.constData(), &own) != 0)
            return;
        if (S_ISDIR(own.st_mode)) {
            subfolders.append(name);
            return;
        }
        struct stat reached {};
        // A link whose blob is missing reaches nothing: the file is not held.
        if (stat(path.constData(), &reached) != 0 || !S_ISREG(reached.st_mode))
            return;
        files.append(SnapshotFile{relative + name, S_ISLNK(own.st_mode) ? linkedBlob(path) : QByteArray()});
    });
    for (const QByteArray& name : std::as_const(subfolders))
        collectSnapshotFiles(folder + '/' + name, relative + name + '/', depth + 1, files);
}

QList<SnapshotFile> snapshotFiles(const QByteArray& snapshotFolder)
{
    QList<SnapshotFile> files;
    collectSnapshotFiles(snapshotFolder, QByteArray(), 0, files);
    return files;
}

QByteArray baseName(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

}   // namespace

HubRepoContents readHubRepoContents(const QByteArray& repoFolder)
{
    HubRepoContents contents;
    contents.complete = isHubRepoComplete(repoFolder);
    const std::optional<QByteArray> sha = mainRefOf(repoFolder);
    const QByteArray snapshots = repoFolder + "/snapshots";
    // The snapshot refs/main names first, so its file names each blob; then any other, for a download
    // that has not written refs/main yet.
    QList<QByteArray> shas;
    if (sha)
        shas.append(*sha);
    listFolder(snapshots, [&](const dirent& entry) {
        const QByteArray name(entry.d_name);
        if ((!sha || name != *sha) && isFolderEntry(snapshots, entry))
            shas.append(name);
    });
    for (const QByteArray& folder : std::as_const(shas)) {
        const QList<SnapshotFile> files = snapshotFiles(snapshots + '/' + folder);
        if (sha && folder == *sha) {
            QStringList names;
            for (const SnapshotFile& file : files)
                names.append(QFile::decodeName(baseName(file.path)));
            contents.quantisations = ggufQuantisations(names);
        }
        for (const SnapshotFile& file : files) {
            if (!file.blob.isEmpty() && !contents.blobFiles.contains(file.blob))
                contents.blobFiles.insert(file.blob, "snapshots/" + folder + '/' + file.path);
        }
    }
    return contents;
}

bool isHubRepoComplete(const QByteArray& repoFolder)
{
    struct stat info {};
    const QByteArray ref = repoFolder + "/refs/main";
    return stat(ref.constData(), &info) == 0 && !hasPartialBlob(repoFolder);
}

QSet<QByteArray> hubSnapshotFiles(const QString& repoID)
{
    if (!isSafeRepoID(repoID))
        return {};
    const QByteArray folder = QFile::encodeName(repoDirectory(repoID));
    const std::optional<QByteArray> sha = mainRefOf(folder);
    if (!sha)
        return {};
    QSet<QByteArray> held;
    for (const SnapshotFile& file : snapshotFiles(folder + "/snapshots/" + *sha))
        held.insert(file.path);
    return held;
}
