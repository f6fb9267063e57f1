/*
 * Walks the two model stores on disk and turns their folders into parsed models. The list
 * functions only read folder entries and return them in listing order; the scan functions parse
 * each result and sort it by name. Paths are joined from the raw bytes of the entries, while
 * publisher and repository names are decoded text, so a path should be taken from nativePath and
 * not rebuilt from the names.
 */
#include "catalogue/LocalScanners.h"

#include "catalogue/FolderListing.h"
#include "catalogue/ModelSort.h"
#include "catalogue/StoreRoots.h"

#include <QFile>

#include <cstring>
#include <functional>

ParsedModel ModelFolder::parsed(const std::function<std::optional<QString>()>& folderFormat) const
{
    // The path stays the listed bytes; decoding is for the name rules and display only (two names that
    // differ in invalid bytes decode to the same text).
    return ParsedModel(publisher, repo, QFile::decodeName(nativePath), source, std::nullopt, nativePath, folderFormat);
}

QList<ModelFolder> listLMStudioModelFolders(QList<QByteArray>* publisherFolders)
{
    return listLMStudioModelFolders(lmStudioRoot(), publisherFolders);
}

QList<ModelFolder> listLMStudioModelFolders(const QString& rootPath, QList<QByteArray>* publisherFolders)
{
    QList<ModelFolder> folders;
    const QByteArray root = QFile::encodeName(rootPath);
    listFolder(root, [&](const dirent& publisherEntry) {
        if (publisherEntry.d_name[0] == '.' || !isFolderEntry(root, publisherEntry))
            return;
        const QByteArray publisherPath = root + '/' + publisherEntry.d_name;
        // Recorded before the models inside are listed, so a publisher folder holding no model is
        // reported too.
        if (publisherFolders)
            publisherFolders->append(publisherPath);
        const QString publisher = QFile::decodeName(publisherEntry.d_name);
        listFolder(publisherPath, [&](const dirent& modelEntry) {
            if (modelEntry.d_name[0] == '.' || !isFolderEntry(publisherPath, modelEntry))
                return;
            folders.append(ModelFolder{publisher, QFile::decodeName(modelEntry.d_name),
                                       publisherPath + '/' + modelEntry.d_name, Source::lmStudio});
        });
    });
    return folders;
}

QList<ModelFolder> listHubCacheModelFolders()
{
    QList<ModelFolder> folders;
    const QByteArray root = QFile::encodeName(hubCacheRoot());
    listFolder(root, [&](const dirent& entry) {
        if (std::strncmp(entry.d_name, "models--", 8) != 0 || !isFolderEntry(root, entry))
            return;
        const QString name = QFile::decodeName(entry.d_name);
        const QStringList pieces = name.split(QStringLiteral("--"), Qt::KeepEmptyParts);
        // "models--owner--name" splits into three pieces; "models--name", with no owner, gives two
        // and is skipped.
        if (pieces.size() < 3)
            return;
        // Only the first separator after the prefix divides owner from name. Joining the rest
        // again keeps a "--" inside the name: "models--a--b--c" gives publisher "a" and repository
        // "b--c".
        folders.append(ModelFolder{pieces.at(1), pieces.mid(2).join(QStringLiteral("--")), root + '/' + entry.d_name,
                                   Source::huggingFace});
    });
    return folders;
}

namespace {

QList<ParsedModel> parsedInNameOrder(const QList<ModelFolder>& folders)
{
    QList<ParsedModel> models;
    models.reserve(folders.size());
    for (const ModelFolder& folder : folders)
        models.append(folder.parsed());
    sortByName(models);
    return models;
}

}   // namespace

QList<ParsedModel> scanLMStudioModels()
{
    return parsedInNameOrder(listLMStudioModelFolders());
}

QList<ParsedModel> scanHubCacheModels()
{
    return parsedInNameOrder(listHubCacheModelFolders());
}
