/*
 * Reads a stretch of a file in chunks and feeds it to a digest, either on the calling thread or on
 * a pool thread that reports back through the main event loop. A failed or cancelled run leaves
 * the digest with the bytes fed so far, so it no longer stands for a known stretch.
 */
#include "download/PrefixDigest.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

std::optional<QString> feedFilePrefix(const QString& path, qint64 length, ContentDigest& digest,
                                      const std::atomic<bool>* cancelled)
{
    return feedFileRange(path, 0, length, digest, cancelled);
}

std::optional<QString> feedFileRange(const QString& path, qint64 from, qint64 length, ContentDigest& digest,
                                     const std::atomic<bool>* cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return file.errorString();
    constexpr qint64 chunkSize = 1024 * 1024;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    qint64 remaining = length;
    // For 2.5 MiB the reads ask for 1, 1 and 0.5 MiB. The flag is tested before each, so a cancel
    // waits for one chunk at most.
    while (remaining > 0) {
        if (cancelled && cancelled->load())
            return QString();
        const qint64 read = file.read(chunk.data(), std::min(remaining, chunkSize));
        if (read <= 0)
            return file.errorString();
        digest.addData(chunk.constData(), read);
        remaining -= read;
    }
    return std::nullopt;
}

void digestFilePrefix(const QString& path, qint64 length, std::shared_ptr<ContentDigest> digest,
                      std::shared_ptr<std::atomic<bool>> cancelled, QObject* receiver, std::function<void(bool)> done)
{
    const QPointer<QObject> guard(receiver);
    QThreadPool::globalInstance()->start([path, length, digest, cancelled, guard, done] {
        const bool complete = !feedFilePrefix(path, length, *digest, cancelled.get());
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || cancelled->load())
            return;
        // Posted to the application object because receiver may be gone by now; guard and the flag
        // are tested again when the call runs, since either can change while it is queued.
        QMetaObject::invokeMethod(
            app,
            [guard, cancelled, done, complete] {
                if (guard && !cancelled->load())
                    done(complete);
            },
            Qt::QueuedConnection);
    });
}
