#pragma once

#include "catalogue/CatalogueSnapshot.h"
#include "catalogue/FileIdentity.h"
#include "catalogue/ModelEntry.h"
#include "catalogue/WeightsFile.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <functional>
#include <optional>

// A file whose digest is wanted and not known yet.
struct PendingDigest {
    QByteArray path;
    FileIdentity identity;

    friend bool operator==(const PendingDigest&, const PendingDigest&) = default;
};

// The weights that are kept in more than one store, as far as their digests are known.
struct DuplicateWeights {
    // By a model's nativePath: the copies of its weights in other stores, one per other file, by store
    // and then location.
    QHash<QByteArray, QList<CopyElsewhere>> copies;
    // By a model's nativePath: its files whose content is found in two stores or more.
    QHash<QByteArray, QList<KeptCopy>> keptCopies;
    // What the copies beyond the first take: for each content found in two stores or more, its size
    // for every distinct file of it but one.
    qint64 keptTwiceBytes = 0;
    // LM Studio files of exactly the size of a hub or Ollama weights file whose digest is not known:
    // reading them may find more; each once.
    QList<PendingDigest> toHash;
};

// Finds the contents that several stores hold. Hub and Ollama files name their digests; an LM Studio
// file's digest is asked of knownDigest (a cache), and only when another store has a file of exactly its
// size, for no other file can have its content. A file whose digest stays unknown and that could be a
// copy lands in toHash, with the identity knownDigest was asked with. Pure apart from those calls;
// runs on the caller's thread.
DuplicateWeights
findDuplicateWeights(const QList<WeightsFile>& files,
                     const std::function<std::optional<FileIdentity>(const QByteArray& path)>& identityOf,
                     const std::function<std::optional<QByteArray>(const FileIdentity& identity)>& knownDigest);

// Gives every entry of the snapshot its copies elsewhere and kept copies, and the snapshot the bytes kept
// twice as ByteTally tells them of all its sections.
void markDuplicates(CatalogueSnapshot& snapshot, const DuplicateWeights& duplicates);
