#include "download/OrderedDigest.h"

#include "download/PrefixDigest.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

OrderedDigest::OrderedDigest(const QString& path, std::shared_ptr<ContentDigest> contentDigest, qint64 hashedBytes,
                             QObject* parent)
    : QObject(parent), filePath(path), digest(std::move(contentDigest)), hashed(hashedBytes), target(hashedBytes)
{
}

OrderedDigest::~OrderedDigest()
{
    cancelled->store(true);
}

void OrderedDigest::stop()
{
    cancelled->store(true);
}

void OrderedDigest::reach(qint64 prefixEnd)
{
    target = std::max(target, prefixEnd);
    hashNextStretch();
}

// One stretch at a time: the digest takes its bytes in order.
void OrderedDigest::hashNextStretch()
{
    if (running || hashed >= target || cancelled->load())
        return;
    running = true;
    const qint64 from = hashed;
    const qint64 length = target - hashed;
    const QPointer<OrderedDigest> self(this);
    // The worker keeps the digest and the flag alive; the main thread reads the digest again only
    // after the stretch is reported.
    QThreadPool::globalInstance()->start([path = filePath, from, length, hashing = digest, stop = cancelled, self] {
        std::optional<QString> error = feedFileRange(path, from, length, *hashing, stop.get());
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || stop->load())
            return;
        // The guard is read on the main thread only, where the digest object lives and dies.
        QMetaObject::invokeMethod(
            app,
            [self, stop, from, length, error] {
                if (!self || stop->load())
                    return;
                self->running = false;
                if (error) {
                    Q_EMIT self->failed(error->isEmpty() ? QStringLiteral("The partial file could not be read.")
                                                         : *error);
                    return;
                }
                self->hashed = from + length;
                Q_EMIT self->advanced();
                if (self)
                    self->hashNextStretch();
            },
            Qt::QueuedConnection);
    });
}
