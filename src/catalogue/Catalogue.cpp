#include "catalogue/Catalogue.h"

#include "catalogue/ByteTally.h"
#include "catalogue/DigestCache.h"
#include "catalogue/FolderMeasure.h"
#include "catalogue/StoreWatcher.h"
#include "catalogue/WeightsHasher.h"

#include <QPointer>

#include <memory>
#include <optional>

// What the worker thread remembers between scans: the snapshot it handed over last.
struct Catalogue::ScanMemory {
    std::optional<CatalogueSnapshot> last;
};

namespace {

// Marks the snapshot's unfinished hub repositories as downloading or incomplete by the repositories
// this app fetches; true when that changed anything.
bool markFetching(CatalogueSnapshot& snapshot, const QSet<QString>& fetching)
{
    bool changed = false;
    for (ModelEntry& entry : snapshot.hfEntries) {
        if (entry.completion == ModelEntry::Completion::complete)
            continue;
        const QString repoID = entry.model.publisher() + QLatin1Char('/') + entry.model.repo();
        const auto marked =
            fetching.contains(repoID) ? ModelEntry::Completion::downloading : ModelEntry::Completion::incomplete;
        changed = changed || entry.completion != marked;
        entry.completion = marked;
    }
    return changed;
}

// Gives the snapshot's downloading hub repositories the sizes measured (by nativePath) and the total
// that follows; true when that changed anything.
bool takeFetchedSizes(CatalogueSnapshot& snapshot, const QHash<QByteArray, qint64>& sizes)
{
    bool changed = false;
    for (ModelEntry& entry : snapshot.hfEntries) {
        const auto size = sizes.constFind(entry.model.nativePath());
        if (size == sizes.cend() || entry.bytes == *size)
            continue;
        entry.bytes = *size;
        changed = true;
    }
    if (!changed)
        return false;
    ByteTally tally;
    for (const Source source : snapshot.sections()) {
        for (const ModelEntry& entry : snapshot.entries(source))
            tally.add(entry);
    }
    snapshot.totalBytes = tally.total();
    return true;
}

}   // namespace

Catalogue::Catalogue(QObject* parent)
    : QObject(parent), watcher(new StoreWatcher(StoreWatcher::defaultQuietMs, this)),
      digests(std::make_shared<DigestCache>()), hasher(new WeightsHasher(digests, this)),
      memory(std::make_shared<ScanMemory>()), fetchMeasure(new QTimer(this))
{
    fetchMeasure->setInterval(fetchMeasureIntervalMs);
    connect(fetchMeasure, &QTimer::timeout, this, &Catalogue::measureFetched);
    qRegisterMetaType<CatalogueSnapshot>();
    worker.setObjectName(QStringLiteral("catalogue scan"));
    workerContext = new QObject;
    workerContext->moveToThread(&worker);
    worker.start(QThread::LowPriority);
    connect(watcher, &StoreWatcher::changed, this, &Catalogue::refresh);
    connect(hasher, &WeightsHasher::hashed, this, &Catalogue::refresh);
}

Catalogue::~Catalogue()
{
    // The interruption flag must be set before the wait: quit alone ends the event loop after the
    // running scan returns, while the flag makes that scan stop early.
    worker.requestInterruption();
    worker.quit();
    worker.wait();
    // Its thread has ended: nothing of it runs any more.
    delete workerContext;
}

void Catalogue::refresh()
{
    if (running) {
        again = true;
        return;
    }
    startScan();
}

void Catalogue::refreshAfterChange()
{
    watcher->expectChange();
}

void Catalogue::startScan()
{
    running = true;
    again = false;
    QThread* thread = &worker;
    const QPointer<Catalogue> owner(this);
    // The shared pointers are copied into the job, so the worker reads neither member of the
    // catalogue itself.
    QMetaObject::invokeMethod(workerContext, [thread, owner, memory = memory, digests = digests] {
        CatalogueScan scan = scanCatalogue([thread] { return thread->isInterruptionRequested(); });
        if (thread->isInterruptionRequested())
            return;
        DuplicateWeights duplicates = findDuplicateWeights(
            scan.weights, fileIdentity, [&digests](const FileIdentity& identity) { return digests->find(identity); });
        // Done before the comparison below, so a digest learned since the last scan counts as a
        // change even when the stores stayed the same.
        markDuplicates(scan.snapshot, duplicates);
        // Compared here, so that a scan that finds nothing new costs the main thread nothing.
        std::optional<CatalogueSnapshot> changed;
        // The remembered snapshot carries no downloading marks, since those are set on the main
        // thread's copy; a running download therefore does not make each scan look new.
        if (!memory->last || !(*memory->last == scan.snapshot)) {
            memory->last = scan.snapshot;
            changed = std::move(scan.snapshot);
        }
        // Queued to the main thread; dropped there if the catalogue is gone by then.
        QMetaObject::invokeMethod(
            owner.data(),
            [owner, changed = std::move(changed), folders = std::move(scan.folders),
             toHash = std::move(duplicates.toHash)] {
                if (owner)
                    owner->scanEnded(changed, folders, toHash);
            },
            Qt::QueuedConnection);
    });
}

void Catalogue::setFetching(const QString& repoID, bool fetching)
{
    if (fetching == fetchingRepos.contains(repoID))
        return;
    if (fetching)
        fetchingRepos.insert(repoID);
    else
        fetchingRepos.remove(repoID);
    if (fetchingRepos.isEmpty())
        fetchMeasure->stop();
    else if (!fetchMeasure->isActive())
        fetchMeasure->start();
    if (markFetching(current, fetchingRepos))
        Q_EMIT snapshotChanged(current);
}

void Catalogue::measureFetched()
{
    QList<QByteArray> folders;
    for (const ModelEntry& entry : std::as_const(current.hfEntries)) {
        if (entry.completion == ModelEntry::Completion::downloading)
            folders.append(entry.model.nativePath());
    }
    // A measure still on its way (behind a long scan, say) is enough.
    if (folders.isEmpty() || measuring)
        return;
    measuring = true;
    const QPointer<Catalogue> owner(this);
    QMetaObject::invokeMethod(workerContext, [owner, folders, memory = memory] {
        QHash<QByteArray, qint64> sizes;
        for (const QByteArray& folder : folders)
            sizes.insert(folder, folderSize(folder));
        // The next scan compares against what the main thread will show.
        if (memory->last)
            takeFetchedSizes(*memory->last, sizes);
        QMetaObject::invokeMethod(
            owner.data(),
            [owner, sizes] {
                if (owner)
                    owner->fetchedMeasured(sizes);
            },
            Qt::QueuedConnection);
    });
}

void Catalogue::fetchedMeasured(const QHash<QByteArray, qint64>& sizes)
{
    measuring = false;
    if (takeFetchedSizes(current, sizes))
        Q_EMIT snapshotChanged(current);
}

void Catalogue::scanEnded(const std::optional<CatalogueSnapshot>& changed, const QSet<QString>& folders,
                          const QList<PendingDigest>& toHash)
{
    running = false;
    scanned = true;
    // Watching and hashing are renewed even when the snapshot is unchanged, because the folders
    // and the files still to be read can differ without it.
    watcher->watchFolders(folders);
    hasher->hash(toHash);
    if (changed) {
        current = *changed;
        // A scan knows just complete and incomplete, so the downloading marks are put back before
        // anyone sees the new snapshot.
        markFetching(current, fetchingRepos);
        Q_EMIT snapshotChanged(current);
    }
    // With a request waiting, the next scan starts and refreshed is left to the scan that ends
    // with none waiting.
    if (again) {
        startScan();
        return;
    }
    Q_EMIT refreshed();
}
