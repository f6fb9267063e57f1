#pragma once

#include <QtGlobal>

#include <functional>
#include <limits>

// How a DownloadManager measures time and cuts files: the defaults are the product's; tests and
// benchmarks pass their own to the manager's constructor. A plain value.
struct DownloadTuning {
    // Monotonic milliseconds of the speed samples and of the progress pace; empty: the process's
    // monotonic clock. Called on the main thread.
    std::function<qint64()> clock;
    // A request that receives no byte for this long fails (timed out).
    int idleTimeoutMs = 60'000;
    // The longest one file's transfer may take (one day).
    int wholeTimeoutMs = 86'400'000;
    // The shortest range a file is split into; a file is split only when at least two are left.
    qint64 minimumRangeBytes = 32 * 1024 * 1024;
    // How long a file's one stream is watched before it may be split; 0: split as soon as the body begins.
    int splitProbeMs = 200;
    // A stream at least this fast over splitProbeMs is left alone; by default none is, and whether a
    // second connection adds speed decides.
    qint64 fastStreamBytesPerSecond = std::numeric_limits<qint64>::max();
    // A file the network broke off is tried again after this long, each further loss without progress
    // waiting twice as long as the one before, up to retryDelayMaxMs (a server's Retry-After wins).
    int retryFirstDelayMs = 1000;
    int retryDelayMaxMs = 60'000;
    // A download that has made no progress for this long since the network broke it off is paused,
    // its bytes kept.
    int retryWindowMs = 600'000;
    // The largest answer the hub's file servers send at once: a file the list says is larger is
    // fetched in ranges of at most this many bytes from its first byte (one plain GET of it is refused
    // with 400).
    qint64 singleAnswerLimit = qint64(50) * 1000 * 1000 * 1000;
};
