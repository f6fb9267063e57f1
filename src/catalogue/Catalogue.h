#pragma once

#include "catalogue/CatalogueSnapshot.h"
#include "catalogue/DuplicateWeights.h"

#include <QHash>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>

class DigestCache;
class StoreWatcher;
class WeightsHasher;

// Owns what the local stores hold: the last snapshot of every store, kept current in the background.
//
// A refresh scans the stores on a worker thread of the catalogue's own (scanCatalogue: every model
// folder walked once, LM Studio asked meanwhile) and hands the result to the main thread, where
// snapshotChanged announces it only when it differs from the snapshot before: a refresh that finds
// nothing new costs the main thread nothing. Refreshes never overlap: one asked for while a scan runs
// starts when it ends, and any number asked for meanwhile make one. The store folders the last scan
// found are watched, so a model that another program adds, removes or finishes refreshes the
// catalogue by itself a moment after the changes settle. Each scan also finds the weights kept in two
// stores (DuplicateWeights); LM Studio files that must be read for it are hashed in the background
// (WeightsHasher), and the scan after that shows what they revealed. Main thread only; the destructor
// waits for a running scan, which stops at its next folder.
class Catalogue : public QObject {
    Q_OBJECT
public:
    explicit Catalogue(QObject* parent = nullptr);
    ~Catalogue() override;

    // Empty until the first scan has ended.
    const CatalogueSnapshot& snapshot() const { return current; }
    // Whether a scan has ended since the catalogue was created.
    bool hasSnapshot() const { return scanned; }
    // Whether a scan runs or waits to run.
    bool isRefreshing() const { return running || again; }

    // Asks for a scan (see the class comment); returns at once.
    void refresh();
    // Asks for a scan once the stores have been quiet for a moment: for a change another part of the
    // program has just made (a finished download), whose writes the store watch reports too; both then
    // make one scan.
    void refreshAfterChange();

    // Whether this app is fetching the hub repository repoID now: an unfinished repository it fetches
    // reads as downloading, any other as incomplete. Emits snapshotChanged at once when that changes
    // what the snapshot says; later scans keep to it. A repository that reads as downloading is
    // measured again every fetchMeasureIntervalMs (its partial file grows without any change the
    // watcher sees), and snapshotChanged tells the new size and total.
    void setFetching(const QString& repoID, bool fetching);

    static constexpr int fetchMeasureIntervalMs = 1000;

Q_SIGNALS:
    // A scan found the stores other than the snapshot said; `snapshot` is the new one.
    void snapshotChanged(const CatalogueSnapshot& snapshot);
    // A scan ended, whether or not it changed anything, and no other is waiting.
    void refreshed();

private:
    struct ScanMemory;
    void startScan();
    void scanEnded(const std::optional<CatalogueSnapshot>& changed, const QSet<QString>& folders,
                   const QList<PendingDigest>& toHash);
    void measureFetched();
    void fetchedMeasured(const QHash<QByteArray, qint64>& sizes);

    QThread worker;
    QObject* workerContext = nullptr;   // lives on the worker thread
    StoreWatcher* watcher;
    std::shared_ptr<DigestCache> digests;
    WeightsHasher* hasher;
    // Touched by the worker thread only, one scan at a time.
    std::shared_ptr<ScanMemory> memory;
    CatalogueSnapshot current;
    QSet<QString> fetchingRepos;   // hub repository ids
    QTimer* fetchMeasure;
    bool measuring = false;
    bool scanned = false;
    bool running = false;
    bool again = false;
};
