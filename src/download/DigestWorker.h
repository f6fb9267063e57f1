#pragma once

// Internal to the download library.

#include "download/ContentDigest.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// Feeds a digest on a thread of its own, so that hashing a large body overlaps with receiving and
// writing it: the main thread hands each chunk over (shared, not copied) and goes back to the network.
// At most budgetBytes wait to be hashed: add() first waits for the worker to catch up when they would
// be more, so memory stays bounded and a slow hash holds the network back rather than fall behind.
// That wait, like settle(), lasts at most the hashing of the budget, which is shorter than hashing
// the same bytes on the caller's thread. Used from one thread.
class DigestWorker {
public:
    DigestWorker(std::shared_ptr<ContentDigest> digest, qint64 budgetBytes);
    // Hashes nothing more; waits for the chunk being hashed, if any.
    ~DigestWorker();
    DigestWorker(const DigestWorker&) = delete;
    DigestWorker& operator=(const DigestWorker&) = delete;

    void add(const QByteArray& chunk);
    // Returns once every chunk added is hashed: the digest may then be read or handed on.
    void settle();

private:
    void run();
    void waitUntilQueuedAtMost(qint64 bytes);

    const std::shared_ptr<ContentDigest> digest;
    const qint64 budget;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable progress;
    std::deque<QByteArray> queue;
    qint64 queued = 0;   // bytes added and not hashed yet, the chunk being hashed included
    int waiters = 0;   // callers waiting for the queue to shrink
    bool stopping = false;
    std::thread thread;
};
