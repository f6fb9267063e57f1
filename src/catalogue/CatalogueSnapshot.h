#pragma once

#include "catalogue/ModelEntry.h"
#include "catalogue/WeightsFile.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

// What the stores held at one scan: the models of each store in the catalogue's name order with their
// sizes, dates and loaded flags, the space they take together, and where the stores were. A plain
// value: copied freely between threads. Every list of local models the app shows or prints comes from
// here.
struct CatalogueSnapshot {
    QList<ModelEntry> lmEntries;
    QList<ModelEntry> hfEntries;
    QList<ModelEntry> ollamaEntries;
    qint64 totalBytes = 0;   // every model once, and a blob Ollama's models share once (ByteTally)
    qint64 keptTwiceBytes = 0;   // of totalBytes, what weights kept in two stores take twice (DuplicateWeights)
    QString lmRoot;   // LM Studio's models folder as this scan resolved it
    QString hfRoot;
    QString ollamaRoot;
    bool hasOllamaStore = false;   // Ollama's root is a folder: its section is shown

    const QList<ModelEntry>& entries(Source source) const;
    const QString& root(Source source) const;
    // The stores the Local tab shows, in its order: LM Studio, the hub cache, then Ollama when present.
    QList<Source> sections() const;

    friend bool operator==(const CatalogueSnapshot&, const CatalogueSnapshot&) = default;
};

// One scan: the snapshot, and the folders whose changes can change it (the stores' roots, or their
// nearest existing folder inside the home folder while they do not exist, the publisher and model
// folders, the folders of each hub repository that a download adds to, and Ollama's manifest folders).
// With them, the weights files of every model (over 64 MiB), for finding those kept in two stores.
struct CatalogueScan {
    CatalogueSnapshot snapshot;
    QSet<QString> folders;
    QList<WeightsFile> weights;
};

// Scans the stores, walks each model folder once for its size and format, reads each Ollama manifest
// once, dates them, and asks LM Studio and Ollama at the same time which models are loaded while the
// stores are read. Blocks the calling thread (each probe bounds its own wait) and never fails: an
// unreadable store is empty, an unreachable server means nothing is loaded. `stop` is asked between
// folders; when it answers true the scan ends early with whatever it read (the caller drops it).
CatalogueScan scanCatalogue(const std::function<bool()>& stop = {});
