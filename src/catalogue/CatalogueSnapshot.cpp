#include "catalogue/CatalogueSnapshot.h"

#include "catalogue/FolderMeasure.h"
#include "catalogue/LoadedModelMatch.h"
#include "catalogue/LoadedModelProbe.h"
#include "catalogue/LocalScanners.h"
#include "catalogue/SaturatingSum.h"

#include <QSet>

namespace {

QList<ModelEntry> entriesFor(const QList<ParsedModel>& models, const QSet<QString>* loadedIDs)
{
    QList<ModelEntry> list;
    list.reserve(models.size());
    for (const ParsedModel& model : models) {
        const bool loaded = loadedIDs && isListedAsLoaded(*loadedIDs, model);
        list.append(ModelEntry{model, folderSize(model.nativePath()), folderDateAdded(model.nativePath()), loaded});
    }
    return list;
}

}   // namespace

CatalogueSnapshot scanCatalogue()
{
    const QList<ParsedModel> lmModels = scanLMStudioModels();
    const QList<ParsedModel> hfModels = scanHubCacheModels();
    const QSet<QString> loadedIDs = fetchLoadedModelIDs();
    CatalogueSnapshot snapshot;
    snapshot.lmEntries = entriesFor(lmModels, &loadedIDs);
    snapshot.hfEntries = entriesFor(hfModels, nullptr);
    for (const QList<ModelEntry>* list : {&snapshot.lmEntries, &snapshot.hfEntries}) {
        for (const ModelEntry& entry : *list)
            snapshot.totalBytes = saturatingAdd(snapshot.totalBytes, entry.bytes);
    }
    return snapshot;
}
