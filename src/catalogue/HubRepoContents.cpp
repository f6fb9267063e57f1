#include "catalogue/HubRepoContents.h"

#include "catalogue/FolderListing.h"
#include "catalogue/GgufLabel.h"
#include "catalogue/HubCacheLayout.h"
#include "catalogue/SmallFile.h"
#include "catalogue/TextRules.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// refs/main holds a commit sha and nothing else; anything larger is not one.
constexpr qint64 refSizeLimit = 1024;

std::optional<QString> mainRefOf(const QString& repoFolder)
{
    const std::optional<QByteArray> bytes = readSmallFile(QFile::encodeName(repoFolder) + "/refs/main", refSizeLimit);
    if (!bytes)
        return std::nullopt;
    const QString sha = QString::fromUtf8(*bytes).trimmed();
    if (!isPlainPathSegment(sha))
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

// Every file below the snapshot folder whose link reaches a regular file, as repository paths.
QStringList snapshotFiles(const QString& snapshotFolder)
{
    QStringList files;
    // QDir::Files leaves out links that reach nothing: a missing blob is not a file held. Linked
    // folders are not entered, so a stray link cannot lead the walk out of the repository.
    QDirIterator it(snapshotFolder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.append(path.mid(snapshotFolder.size() + 1));
    }
    return files;
}

}   // namespace

HubRepoContents readHubRepoContents(const QByteArray& repoFolder)
{
    HubRepoContents contents;
    const QString folder = QFile::decodeName(repoFolder);
    contents.complete = isHubRepoComplete(repoFolder);
    const std::optional<QString> sha = mainRefOf(folder);
    if (!sha)
        return contents;
    for (const QString& file : snapshotFiles(folder + QStringLiteral("/snapshots/") + *sha)) {
        const QString name = file.section(QLatin1Char('/'), -1);
        if (!lowercased(name).endsWith(QLatin1String(".gguf")) || isProjectorFile(name))
            continue;
        const QString label = ggufLabel(name);
        if (!label.isEmpty() && !contents.quantisations.contains(label))
            contents.quantisations.append(label);
    }
    std::sort(contents.quantisations.begin(), contents.quantisations.end());
    return contents;
}

bool isHubRepoComplete(const QByteArray& repoFolder)
{
    return QFileInfo::exists(QFile::decodeName(repoFolder) + QStringLiteral("/refs/main")) &&
           !hasPartialBlob(repoFolder);
}

QSet<QString> hubSnapshotFiles(const QString& repoID)
{
    if (!isSafeRepoID(repoID))
        return {};
    const QString folder = repoDirectory(repoID);
    const std::optional<QString> sha = mainRefOf(folder);
    if (!sha)
        return {};
    const QStringList files = snapshotFiles(folder + QStringLiteral("/snapshots/") + *sha);
    return QSet<QString>(files.cbegin(), files.cend());
}
