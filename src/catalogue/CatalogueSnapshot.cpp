#include "catalogue/CatalogueSnapshot.h"

#include "catalogue/FolderMeasure.h"
#include "catalogue/LoadedModelMatch.h"
#include "catalogue/LoadedModelProbe.h"
#include "catalogue/LocalScanners.h"
#include "catalogue/ModelSort.h"
#include "catalogue/SaturatingSum.h"
#include "catalogue/StoreRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <future>

namespace {

QList<ModelEntry> measured(const QList<ModelFolder>& folders, const std::function<bool()>& stop)
{
    QList<ModelEntry> entries;
    entries.reserve(folders.size());
    for (const ModelFolder& folder : folders) {
        if (stop && stop())
            break;
        // One walk gives the size and, should the name not tell it, the format.
        const FolderContents contents = measureFolderContents(folder.nativePath);
        const ParsedModel model = folder.parsed([&contents] { return contents.format; });
        entries.append(ModelEntry{model, contents.size, folderDateAdded(folder.nativePath), false});
    }
    sortByName(entries);
    return entries;
}

// The store's root when it exists, else its nearest existing parent inside the home folder, whose
// changes tell when the store appears; nothing above the home folder.
QString watchedRoot(const QString& root)
{
    const QString home = QDir::homePath();
    QString folder = root;
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder || !parent.startsWith(home + QLatin1Char('/')))
            return {};
        folder = parent;
    }
    return folder;
}

void addFolder(QSet<QString>& folders, const QString& folder)
{
    if (!folder.isEmpty())
        folders.insert(folder);
}

}   // namespace

CatalogueScan scanCatalogue(const std::function<bool()>& stop)
{
    // The probe waits on the network while the disk is read.
    std::future<QSet<QString>> loadedIDs = std::async(std::launch::async, [] { return fetchLoadedModelIDs(); });

    CatalogueScan scan;
    QList<QByteArray> publisherFolders;
    const QList<ModelFolder> lmFolders = listLMStudioModelFolders(&publisherFolders);
    const QList<ModelFolder> hfFolders = listHubCacheModelFolders();
    CatalogueSnapshot& snapshot = scan.snapshot;
    snapshot.lmEntries = measured(lmFolders, stop);
    snapshot.hfEntries = measured(hfFolders, stop);

    const QSet<QString> loaded = loadedIDs.get();
    for (ModelEntry& entry : snapshot.lmEntries)
        entry.loaded = isListedAsLoaded(loaded, entry.model);
    for (const QList<ModelEntry>* list : {&snapshot.lmEntries, &snapshot.hfEntries}) {
        for (const ModelEntry& entry : *list)
            snapshot.totalBytes = saturatingAdd(snapshot.totalBytes, entry.bytes);
    }

    addFolder(scan.folders, watchedRoot(lmStudioRoot()));
    for (const QByteArray& folder : std::as_const(publisherFolders))
        addFolder(scan.folders, QFile::decodeName(folder));
    for (const ModelFolder& folder : lmFolders)
        addFolder(scan.folders, QFile::decodeName(folder.nativePath));
    addFolder(scan.folders, watchedRoot(hubCacheRoot()));
    // A hub download adds blobs, then links them into a snapshot folder, then writes refs/main.
    for (const ModelFolder& folder : hfFolders) {
        const QString repo = QFile::decodeName(folder.nativePath);
        addFolder(scan.folders, repo);
        for (const char* part : {"/blobs", "/refs", "/snapshots"}) {
            if (QFileInfo(repo + QLatin1String(part)).isDir())
                scan.folders.insert(repo + QLatin1String(part));
        }
        const QDir snapshots(repo + QStringLiteral("/snapshots"));
        for (const QString& commit : snapshots.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            scan.folders.insert(snapshots.filePath(commit));
    }
    return scan;
}
