#pragma once

// Internal to the download library.

#include "download/ContentDigest.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Feeds the first length bytes of the file at path into digest, on the caller's thread. Returns the
// file system's description of a failure (a file that cannot be read, or holds fewer bytes), or
// nothing when all of them were fed. Setting cancelled (when given) stops the reading early, as a
// failure.
std::optional<QString> feedFilePrefix(const QString& path, qint64 length, ContentDigest& digest,
                                      const std::atomic<bool>* cancelled = nullptr);
// The same for the length bytes from offset from.
std::optional<QString> feedFileRange(const QString& path, qint64 from, qint64 length, ContentDigest& digest,
                                     const std::atomic<bool>* cancelled = nullptr);

// The same on a worker thread, so that resuming a large partial file after a restart never stalls the
// main thread. Then calls done on the main thread with whether all those bytes were read. done is not
// called once receiver is gone or cancelled is set. The digest must not be touched until done.
void digestFilePrefix(const QString& path, qint64 length, std::shared_ptr<ContentDigest> digest,
                      std::shared_ptr<std::atomic<bool>> cancelled, QObject* receiver, std::function<void(bool)> done);
