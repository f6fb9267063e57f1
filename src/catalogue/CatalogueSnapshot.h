#pragma once

#include "catalogue/ModelEntry.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

// What the stores held at one scan: the models of each store in the catalogue's name order with their
// sizes, dates and loaded flags, and the sum of their sizes. A plain value: copied freely between
// threads.
struct CatalogueSnapshot {
    QList<ModelEntry> lmEntries;
    QList<ModelEntry> hfEntries;
    qint64 totalBytes = 0;   // saturating sum over both lists

    const QList<ModelEntry>& entries(Source source) const { return source == Source::lmStudio ? lmEntries : hfEntries; }

    friend bool operator==(const CatalogueSnapshot&, const CatalogueSnapshot&) = default;
};

// One scan: the snapshot, and the folders whose changes can change it (the stores' roots, or their
// nearest existing folder inside the home folder while they do not exist, the publisher and model
// folders, and the folders of each hub repository that a download adds to).
struct CatalogueScan {
    CatalogueSnapshot snapshot;
    QSet<QString> folders;
};

// Scans both stores, walks each model folder once for its size and format, dates it, and asks
// LM Studio which models are loaded while the stores are read. Blocks the calling thread (the probe
// bounds its own wait) and never fails: an unreadable store is empty, an unreachable server means
// nothing is loaded. `stop` is asked between folders; when it answers true the scan ends early with
// whatever it read (the caller drops it).
CatalogueScan scanCatalogue(const std::function<bool()>& stop = {});
