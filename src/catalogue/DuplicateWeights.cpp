#include "catalogue/DuplicateWeights.h"

#include "catalogue/ByteTally.h"
#include "catalogue/SaturatingSum.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <tuple>

DuplicateWeights
findDuplicateWeights(const QList<WeightsFile>& files,
                     const std::function<std::optional<FileIdentity>(const QByteArray& path)>& identityOf,
                     const std::function<std::optional<QByteArray>(const FileIdentity& identity)>& knownDigest)
{
    DuplicateWeights found;
    QSet<qint64> namedSizes;
    for (const WeightsFile& file : files) {
        if (!file.sha256.isEmpty())
            namedSizes.insert(file.bytes);
    }

    // Every file whose content is known, by content.
    QHash<QByteArray, QList<const WeightsFile*>> byContent;
    QHash<const WeightsFile*, QByteArray> learned;
    QSet<QByteArray> pending;
    for (const WeightsFile& file : files) {
        QByteArray sha256 = file.sha256;
        if (sha256.isEmpty()) {
            if (!namedSizes.contains(file.bytes))
                continue;
            const std::optional<FileIdentity> identity = identityOf(file.path);
            if (!identity || identity->size != file.bytes)
                continue;
            if (const std::optional<QByteArray> digest = knownDigest(*identity)) {
                sha256 = *digest;
            } else {
                if (!pending.contains(file.path)) {
                    pending.insert(file.path);
                    found.toHash.append(PendingDigest{file.path, *identity});
                }
                continue;
            }
        }
        byContent[sha256].append(&file);
    }

    for (auto content = byContent.cbegin(); content != byContent.cend(); ++content) {
        const QList<const WeightsFile*>& copies = content.value();
        QSet<Source> stores;
        QSet<QByteArray> distinctFiles;
        for (const WeightsFile* file : copies) {
            stores.insert(file->source);
            distinctFiles.insert(file->path);
        }
        if (stores.size() < 2)
            continue;
        for (qsizetype extra = 1; extra < distinctFiles.size(); ++extra)
            found.keptTwiceBytes = saturatingAdd(found.keptTwiceBytes, copies.first()->bytes);
        for (const WeightsFile* file : copies) {
            QList<KeptCopy>& kept = found.keptCopies[file->modelPath];
            const KeptCopy own{content.key(), file->path, file->bytes};
            if (!kept.contains(own))
                kept.append(own);
            QList<CopyElsewhere>& notes = found.copies[file->modelPath];
            for (const WeightsFile* other : copies) {
                const CopyElsewhere copy{
                    other->source, QFile::decodeName(other->shownPath.isEmpty() ? other->path : other->shownPath)};
                if (other->source != file->source && !notes.contains(copy))
                    notes.append(copy);
            }
        }
    }
    // The same order at every scan, whatever order the contents were met in.
    for (QList<CopyElsewhere>& notes : found.copies) {
        std::sort(notes.begin(), notes.end(), [](const CopyElsewhere& a, const CopyElsewhere& b) {
            return std::tie(a.source, a.location) < std::tie(b.source, b.location);
        });
    }
    return found;
}

void markDuplicates(CatalogueSnapshot& snapshot, const DuplicateWeights& duplicates)
{
    for (QList<ModelEntry>* entries : {&snapshot.lmEntries, &snapshot.hfEntries, &snapshot.ollamaEntries}) {
        for (ModelEntry& entry : *entries) {
            entry.copiesElsewhere = duplicates.copies.value(entry.model.nativePath());
            entry.keptCopies = duplicates.keptCopies.value(entry.model.nativePath());
        }
    }
    ByteTally tally;
    for (const Source source : snapshot.sections()) {
        for (const ModelEntry& entry : snapshot.entries(source))
            tally.add(entry);
    }
    snapshot.keptTwiceBytes = tally.keptTwice();
}
