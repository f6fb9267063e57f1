#pragma once

#include "download/ContentDigest.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// Feeds the first length bytes of the file at path into digest on a worker thread, so that resuming
// a large partial file after a restart never stalls the main thread. Then calls done on the main
// thread with whether all those bytes were read. done is not called once receiver is gone or cancelled
// is set; setting cancelled also stops the reading early. The digest must not be touched until done.
void digestFilePrefix(const QString& path, qint64 length, std::shared_ptr<ContentDigest> digest,
                      std::shared_ptr<std::atomic<bool>> cancelled, QObject* receiver, std::function<void(bool)> done);
