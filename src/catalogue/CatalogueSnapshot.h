#pragma once

#include "catalogue/ModelEntry.h"

#include <QList>

// What the stores held at one scan: the models of each store in the scanners' order with their sizes,
// dates and loaded flags, and the sum of their sizes. A plain value: copied freely between threads.
struct CatalogueSnapshot {
    QList<ModelEntry> lmEntries;
    QList<ModelEntry> hfEntries;
    qint64 totalBytes = 0;   // saturating sum over both lists

    const QList<ModelEntry>& entries(Source source) const { return source == Source::lmStudio ? lmEntries : hfEntries; }
};

// Scans both stores, measures every model folder and asks LM Studio which models are loaded. Blocks
// the calling thread (the probe bounds its own wait) and never fails: an unreadable store is empty,
// an unreachable server means nothing is loaded.
CatalogueSnapshot scanCatalogue();
