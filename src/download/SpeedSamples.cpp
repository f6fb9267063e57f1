/*
 * Keeps a sliding list of progress samples and derives a speed from its recent end; both searches
 * rely on times that never decrease.
 */
#include "download/SpeedSamples.h"

#include <algorithm>

void recordSpeedSample(QList<SpeedSample>& samples, qint64 nowMs, qint64 bytes)
{
    samples.append({nowMs, bytes});
    const qint64 oldestKept = nowMs - speedSampleLifetimeMs;
    // The sample just appended passes this test, so the list keeps at least one entry.
    const auto firstKept = std::find_if(samples.cbegin(), samples.cend(), [oldestKept](const SpeedSample& sample) {
        return sample.timeMs >= oldestKept;
    });
    samples.erase(samples.cbegin(), firstKept);
}

double currentBytesPerSecond(const QList<SpeedSample>& samples, qint64 nowMs)
{
    const qint64 windowStart = nowMs - speedWindowMs;
    const auto first = std::find_if(samples.cbegin(), samples.cend(),
                                    [windowStart](const SpeedSample& sample) { return sample.timeMs >= windowStart; });
    if (first == samples.cend() || std::next(first) == samples.cend())
        return 0;
    const SpeedSample& last = samples.last();
    if (last.timeMs <= first->timeMs)
        return 0;
    // Samples of 0 bytes at 1000 ms and 4000 bytes at 3000 ms give 4000 * 1000 / 2000 = 2000.
    return double(last.bytes - first->bytes) * 1000.0 / double(last.timeMs - first->timeMs);
}
