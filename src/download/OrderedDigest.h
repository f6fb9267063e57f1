#pragma once

// Internal to the download library.

#include "download/ContentDigest.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// The check of a file whose parts arrive out of order: the digest is fed in order, from the partial
// file itself, as far as the bytes on disk reach without a gap. Reading and hashing run on a worker
// thread, one stretch at a time, while the transfer goes on; the main thread only says how far the
// gap-free prefix reaches. Lives on the main thread.
class OrderedDigest : public QObject {
    Q_OBJECT
public:
    // digest has taken the file's first hashedBytes bytes already.
    OrderedDigest(const QString& path, std::shared_ptr<ContentDigest> digest, qint64 hashedBytes,
                  QObject* parent = nullptr);
    ~OrderedDigest() override;

    // The first prefixEnd bytes of the file are on disk: hash them (those not hashed yet).
    void reach(qint64 prefixEnd);
    // Ends the hashing: no further stretch, no further signal.
    void stop();
    // Bytes hashed so far, from the start of the file.
    qint64 hashedBytes() const { return hashed; }
    // True when no stretch is being hashed and everything reached is hashed.
    bool isIdle() const { return !running && hashed >= target; }
    // The digest, once hashing is idle; do not touch it while a stretch is being hashed.
    ContentDigest& result() { return *digest; }

Q_SIGNALS:
    // A stretch was hashed; hashedBytes() grew.
    void advanced();
    // The file could not be read back: the description a person reads.
    void failed(const QString& message);

private:
    void hashNextStretch();

    const QString filePath;
    std::shared_ptr<ContentDigest> digest;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    qint64 hashed = 0;
    qint64 target = 0;
    bool running = false;
};
