#pragma once

#include "catalogue/DuplicateWeights.h"

#include <QObject>
#include <QSet>
#include <QThread>

#include <memory>

class DigestCache;

// Reads the weights files whose digests a scan wanted (DuplicateWeights::toHash) on a thread of its
// own at idle priority, for the processor and the disk alike, so that hashing gigabytes never slows
// the desktop or the UI thread, and records each digest in the cache. Each file version is asked for
// once per run, whatever the scans ask again; a file that cannot be read (or changes while read) is not
// tried again until it changes. Main thread only; the destructor stops a file being read at its next
// block and waits.
class WeightsHasher : public QObject {
    Q_OBJECT
public:
    explicit WeightsHasher(std::shared_ptr<DigestCache> cache, QObject* parent = nullptr);
    ~WeightsHasher() override;

    // Queues the files not asked for before; returns at once.
    void hash(const QList<PendingDigest>& files);

Q_SIGNALS:
    // The files of one request are read and at least one new digest is in the cache.
    void hashed();

private:
    QThread worker;
    QObject* workerContext = nullptr;   // lives on the worker thread
    std::shared_ptr<DigestCache> cache;
    QSet<QByteArray> asked;   // path and identity of every file queued
};
