/*
 * Recycles read buffers by reference count: giveBack stores a buffer even while others still share
 * it, and take hands it out once the list holds the only reference.
 */
#include "download/ReceiveBuffers.h"

#include <algorithm>
#include <atomic>
#include <numeric>

QByteArray ReceiveBuffers::take(qsizetype size, qsizetype capacity)
{
    const qsizetype room = std::max(size, capacity);
    const auto free = std::find_if(kept.begin(), kept.end(), [room](const QByteArray& buffer) {
        return buffer.isDetached() && buffer.capacity() >= room;
    });
    if (free != kept.end()) {
        // The last other holder let go on its own thread: see its reads before writing over them.
        std::atomic_thread_fence(std::memory_order_acquire);
        QByteArray buffer = std::move(*free);
        kept.erase(free);
        buffer.resize(size);
        return buffer;
    }
    QByteArray fresh;
    fresh.reserve(room);
    fresh.resize(size);
    return fresh;
}

void ReceiveBuffers::giveBack(QByteArray buffer)
{
    // With no reader left, a late return would stay in the list after stopReading had emptied it.
    if (buffer.capacity() == 0 || readers == 0)
        return;
    // Capacity counts, not size: with 7 MiB held, a 1 MiB buffer still fits and a 2 MiB one is not
    // kept.
    const qsizetype held = std::accumulate(kept.begin(), kept.end(), qsizetype(0),
                                           [](qsizetype sum, const QByteArray& b) { return sum + b.capacity(); });
    if (held + buffer.capacity() <= keptBytes)
        kept.push_back(std::move(buffer));
}

void ReceiveBuffers::stopReading()
{
    if (--readers == 0)
        kept.clear();
}
