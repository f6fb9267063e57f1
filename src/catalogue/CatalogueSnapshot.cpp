#include "catalogue/CatalogueSnapshot.h"

#include "catalogue/ByteTally.h"
#include "catalogue/FolderMeasure.h"
#include "catalogue/GgufLabel.h"
#include "catalogue/HubRepoContents.h"
#include "catalogue/LoadedModelMatch.h"
#include "catalogue/LoadedModelProbe.h"
#include "catalogue/LocalScanners.h"
#include "catalogue/ModelSort.h"
#include "catalogue/OllamaProbe.h"
#include "catalogue/OllamaStore.h"
#include "catalogue/StoreRoots.h"
#include "catalogue/TextRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <future>

const QList<ModelEntry>& CatalogueSnapshot::entries(Source source) const
{
    // Ollama leaves the switch and is returned below it, so each path through the function returns
    // a reference to a member.
    switch (source) {
    case Source::lmStudio:
        return lmEntries;
    case Source::huggingFace:
        return hfEntries;
    case Source::ollama:
        break;
    }
    return ollamaEntries;
}

const QString& CatalogueSnapshot::root(Source source) const
{
    switch (source) {
    case Source::lmStudio:
        return lmRoot;
    case Source::huggingFace:
        return hfRoot;
    case Source::ollama:
        break;
    }
    return ollamaRoot;
}

QList<Source> CatalogueSnapshot::sections() const
{
    QList<Source> shown{Source::lmStudio, Source::huggingFace};
    if (hasOllamaStore)
        shown.append(Source::ollama);
    return shown;
}

namespace {

QList<ModelEntry> measured(const QList<ModelFolder>& folders, const std::function<bool()>& stop,
                           QList<WeightsFile>* weights, QSet<QString>* watched)
{
    QList<ModelEntry> entries;
    entries.reserve(folders.size());
    for (const ModelFolder& folder : folders) {
        if (stop && stop())
            break;
        // One walk gives the size, the date, the folders to watch and, should the name not tell it, the
        // format.
        const FolderContents contents = measureFolderContents(folder.nativePath);
        const ParsedModel model = folder.parsed([&contents] { return contents.format; });
        entries.append(ModelEntry{model, contents.size, contents.dateAdded, false});
        // A hub repository's quantisations are those of the snapshot refs/main names, read below.
        if (folder.source == Source::lmStudio) {
            QStringList names;
            for (const QByteArray& name : contents.ggufNames)
                names.append(QFile::decodeName(name));
            entries.last().quantisations = ggufQuantisations(names);
        }
        weights->append(folderWeights(folder.source, folder.nativePath, contents.largeFiles));
        if (folder.source == Source::huggingFace) {
            // A hub download adds blobs, then links them into a snapshot folder, then writes refs/main.
            for (const QByteArray& inner : contents.folders) {
                if (inner == "blobs" || inner == "refs" || inner == "snapshots" || inner.startsWith("snapshots/"))
                    watched->insert(QFile::decodeName(folder.nativePath + '/' + inner));
            }
        }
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
    // With home /home/u and root /home/u/.a/b/c, where only .a exists, this climbs to /home/u/.a.
    // If .a is missing too, the next parent is /home/u, which lacks the trailing slash the test
    // asks for, and the result is empty. A root that exists is returned as it is, even outside the
    // home folder.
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
    // Both servers are asked at once, and wait on the network while the disk is read.
    std::future<QSet<QString>> lmLoaded = std::async(std::launch::async, [] { return fetchLoadedModelIDs(); });
    std::future<QSet<QString>> ollamaLoaded = std::async(std::launch::async, [] { return fetchOllamaLoadedModels(); });

    CatalogueScan scan;
    CatalogueSnapshot& snapshot = scan.snapshot;
    // Each root is resolved once per scan, so every part of the snapshot speaks of the same folders.
    snapshot.lmRoot = lmStudioRoot();
    snapshot.hfRoot = hubCacheRoot();
    snapshot.ollamaRoot = ollamaRoot();
    snapshot.hasOllamaStore = QFileInfo(snapshot.ollamaRoot).isDir();
    QList<QByteArray> publisherFolders;
    const QList<ModelFolder> lmFolders = listLMStudioModelFolders(snapshot.lmRoot, &publisherFolders);
    const QList<ModelFolder> hfFolders = listHubCacheModelFolders();
    snapshot.lmEntries = measured(lmFolders, stop, &scan.weights, &scan.folders);
    snapshot.hfEntries = measured(hfFolders, stop, &scan.weights, &scan.folders);
    // A hub blob is known by the snapshot file that links to it.
    QHash<QByteArray, QHash<QByteArray, QByteArray>> blobFiles;
    for (ModelEntry& entry : snapshot.hfEntries) {
        HubRepoContents contents = readHubRepoContents(entry.model.nativePath());
        entry.completion = contents.complete ? ModelEntry::Completion::complete : ModelEntry::Completion::incomplete;
        entry.quantisations = contents.quantisations;
        blobFiles.insert(entry.model.nativePath(), std::move(contents.blobFiles));
    }
    for (WeightsFile& file : scan.weights) {
        if (file.source != Source::huggingFace)
            continue;
        const QByteArray blob = file.path.mid(file.path.lastIndexOf('/') + 1);
        if (const QByteArray shown = blobFiles.value(file.modelPath).value(blob); !shown.isEmpty())
            file.shownPath = file.modelPath + '/' + shown;
    }
    OllamaScan ollama;
    if (snapshot.hasOllamaStore)
        ollama = scanOllamaStore(QFile::encodeName(snapshot.ollamaRoot), stop);
    snapshot.ollamaEntries = std::move(ollama.entries);
    scan.weights.append(ollamaWeights(QFile::encodeName(snapshot.ollamaRoot), snapshot.ollamaEntries));

    const QSet<QString> loaded = lmLoaded.get();
    for (ModelEntry& entry : snapshot.lmEntries)
        entry.loaded = isListedAsLoaded(loaded, entry.model);
    const QSet<QString> ollamaNames = ollamaLoaded.get();
    for (ModelEntry& entry : snapshot.ollamaEntries)
        entry.loaded = ollamaNames.contains(lowercased(ollamaModelKey(entry.model)));
    ByteTally tally;
    for (const Source source : snapshot.sections()) {
        for (const ModelEntry& entry : snapshot.entries(source))
            tally.add(entry);
    }
    snapshot.totalBytes = tally.total();

    addFolder(scan.folders, watchedRoot(snapshot.lmRoot));
    for (const QByteArray& folder : std::as_const(publisherFolders))
        addFolder(scan.folders, QFile::decodeName(folder));
    for (const ModelFolder& folder : lmFolders)
        addFolder(scan.folders, QFile::decodeName(folder.nativePath));
    addFolder(scan.folders, watchedRoot(snapshot.hfRoot));
    for (const ModelFolder& folder : hfFolders)
        addFolder(scan.folders, QFile::decodeName(folder.nativePath));
    addFolder(scan.folders, watchedRoot(snapshot.ollamaRoot));
    for (const QByteArray& folder : std::as_const(ollama.folders))
        addFolder(scan.folders, QFile::decodeName(folder));
    return scan;
}
