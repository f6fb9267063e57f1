#pragma once

#include "catalogue/CatalogueSnapshot.h"

#include <QObject>

// Owns what the local stores hold: the last snapshot of every store, replaced by each refresh, which
// announces the new one with snapshotChanged. Main thread only.
class Catalogue : public QObject {
    Q_OBJECT
public:
    explicit Catalogue(QObject* parent = nullptr);

    // Empty until the first refresh.
    const CatalogueSnapshot& snapshot() const { return current; }

    // Scans the stores and probes LM Studio (scanCatalogue), then emits snapshotChanged. Synchronous.
    void refresh();

Q_SIGNALS:
    void snapshotChanged(const CatalogueSnapshot& snapshot);

private:
    CatalogueSnapshot current;
};
