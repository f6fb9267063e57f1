/*
 * Hands digest work from the main thread to one worker thread. Calls queued on workerContext run
 * there one after another, each holding its own list of files and a share of the cache; a request
 * that learned something posts hashed back to the owner's thread. The set of keys asked for is
 * touched on the main thread alone.
 */
#include "catalogue/WeightsHasher.h"

#include "catalogue/DigestCache.h"
#include "catalogue/FileSha256.h"

#include <QPointer>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The idle I/O class for the calling thread (ioprio_set has no wrapper in glibc): its reads wait while
// any other process uses the disk.
void useIdleDiskPriority()
{
    constexpr int whoProcess = 1;   // IOPRIO_WHO_PROCESS; 0 names the calling thread
    constexpr int idleClass = 3;   // IOPRIO_CLASS_IDLE
    constexpr int classShift = 13;
    syscall(SYS_ioprio_set, whoProcess, 0, idleClass << classShift);
}

// A NUL cannot occur in a path, so path and numbers cannot run together. A new size or
// modification time makes a new key, which lets a changed file be queued again.
QByteArray keyOf(const PendingDigest& file)
{
    return file.path + '\0' + QByteArray::number(file.identity.device) + ':' + QByteArray::number(file.identity.inode) +
           ':' + QByteArray::number(file.identity.size) + ':' + QByteArray::number(file.identity.mtimeNs);
}

}   // namespace

WeightsHasher::WeightsHasher(std::shared_ptr<DigestCache> digestCache, QObject* parent)
    : QObject(parent), cache(std::move(digestCache))
{
    worker.setObjectName(QStringLiteral("weights digests"));
    // Made without a parent, because Qt does not move an object that has one to another thread.
    workerContext = new QObject;
    workerContext->moveToThread(&worker);
    // Qt runs IdlePriority threads under SCHED_IDLE on Linux.
    worker.start(QThread::IdlePriority);
    QMetaObject::invokeMethod(workerContext, [] { useIdleDiskPriority(); });
}

WeightsHasher::~WeightsHasher()
{
    // The interruption comes first so that a running request gives up early and quit can take
    // effect. Only after wait has the worker stopped using its context, which may then be deleted
    // from here.
    worker.requestInterruption();
    worker.quit();
    worker.wait();
    delete workerContext;
}

void WeightsHasher::hash(const QList<PendingDigest>& files)
{
    QList<PendingDigest> fresh;
    for (const PendingDigest& file : files) {
        const QByteArray key = keyOf(file);
        if (!asked.contains(key)) {
            asked.insert(key);
            fresh.append(file);
        }
    }
    if (fresh.isEmpty())
        return;
    QThread* thread = &worker;
    const QPointer<WeightsHasher> owner(this);
    QMetaObject::invokeMethod(workerContext, [thread, owner, fresh, cache = cache] {
        bool learned = false;
        for (const PendingDigest& file : fresh) {
            const auto stop = [thread] { return thread->isInterruptionRequested(); };
            if (stop())
                return;
            // Another path with the same identity, such as a hard link, may have been hashed since
            // the scan.
            if (cache->find(file.identity))
                continue;
            if (const std::optional<QByteArray> digest = fileSha256(file.path, file.identity, stop)) {
                cache->insert(file.identity, *digest);
                learned = true;
            }
        }
        if (!learned)
            return;
        QMetaObject::invokeMethod(
            owner.data(),
            [owner] {
                if (owner)
                    Q_EMIT owner->hashed();
            },
            Qt::QueuedConnection);
    });
}
