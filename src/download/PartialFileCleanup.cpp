/*
 * Sweeps leftover partial files from the old temporary folder, then from two model stores, each
 * walked at a fixed depth. In the stores a file goes only if its name has the partial form and its
 * full path is not in the kept set, so that set must be complete before the sweep runs. Folders
 * that do not exist simply list nothing.
 */
#include "download/PartialFileCleanup.h"

#include "download/FileTransfer.h"

#include "catalogue/HubCacheLayout.h"
#include "catalogue/StoreRoots.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// Older versions streamed into ~/.cache/larkspan and never resumed those files.
void removeLegacyTemporaryFiles()
{
    QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/larkspan"));
    const QStringList stale =
        folder.entryList({QStringLiteral("download-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : stale)
        folder.remove(name);
    // Succeeds only on an empty folder, so one that still holds anything else stays.
    folder.rmdir(folder.path());
}

// Removes the partial files in folder that no unfinished download names.
void removeStalePartialFilesIn(const QString& path, const QSet<QString>& kept)
{
    QDir folder(path);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // Paths are compared as plain text: an entry in kept must be spelled as the folder path
        // built by the caller, a slash and the name, or its file is removed.
        if (FileTransfer::isPartialName(name) && !kept.contains(folder.filePath(name)))
            folder.remove(name);
    }
}

}   // namespace

void removeStalePartialFiles(const QSet<QString>& kept)
{
    removeLegacyTemporaryFiles();
    const QString hub = hubCacheRoot();
    for (const QString& repo : QDir(hub).entryList({QStringLiteral("models--*")}, QDir::Dirs | QDir::NoSymLinks))
        removeStalePartialFilesIn(hub + QLatin1Char('/') + repo + QStringLiteral("/blobs"), kept);
    const QString lmStudio = lmStudioRoot();
    // Linked folders are skipped, so the walk does not follow them to places outside the store.
    const auto folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    for (const QString& publisher : QDir(lmStudio).entryList(folders)) {
        const QString publisherPath = lmStudio + QLatin1Char('/') + publisher;
        for (const QString& model : QDir(publisherPath).entryList(folders))
            removeStalePartialFilesIn(publisherPath + QLatin1Char('/') + model, kept);
    }
}
