/*
 * Passes chunks through a bounded queue to one thread that hashes them in order. The mutex guards
 * the queue and its counters but not the digest, which the worker feeds unlocked, so the caller
 * must settle before reading it.
 */
#include "download/DigestWorker.h"

// The thread is the last member declared, so all that run uses exists when it starts.
DigestWorker::DigestWorker(std::shared_ptr<ContentDigest> fed, qint64 budgetBytes)
    : digest(std::move(fed)), budget(budgetBytes), thread([this] { run(); })
{
}

DigestWorker::~DigestWorker()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        queue.clear();
    }
    work.notify_one();
    thread.join();
}

void DigestWorker::add(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    waitUntilQueuedAtMost(budget - chunk.size());
    bool wasIdle = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        wasIdle = queued == 0;
        queue.push_back(chunk);
        queued += chunk.size();
    }
    // A worker with chunks in hand takes the next one without being woken.
    if (wasIdle)
        work.notify_one();
}

void DigestWorker::settle()
{
    waitUntilQueuedAtMost(0);
}

void DigestWorker::waitUntilQueuedAtMost(qint64 bytes)
{
    std::unique_lock<std::mutex> lock(mutex);
    // A chunk larger than the budget asks for less than nothing; with 0 it waits for an empty
    // queue and then goes in alone.
    const qint64 limit = std::max<qint64>(bytes, 0);
    if (queued <= limit)
        return;
    ++waiters;
    progress.wait(lock, [this, limit] { return queued <= limit; });
    --waiters;
}

void DigestWorker::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        work.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping)
            return;
        const QByteArray chunk = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        digest->addData(chunk.constData(), chunk.size());
        lock.lock();
        // Counted off only after hashing, so that zero means the digest has taken in everything.
        queued -= chunk.size();
        if (waiters > 0)
            progress.notify_all();
    }
}
