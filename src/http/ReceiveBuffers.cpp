#include "http/ReceiveBuffers.h"

#include <algorithm>
#include <atomic>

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
        heldBytes -= buffer.capacity();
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
    const qsizetype capacity = buffer.capacity();
    if (capacity < smallestKept || readers == 0 || heldBytes + capacity > keptBytes)
        return;
    heldBytes += capacity;
    kept.push_back(std::move(buffer));
}

void ReceiveBuffers::stopReading()
{
    if (--readers == 0) {
        kept.clear();
        heldBytes = 0;
    }
}
