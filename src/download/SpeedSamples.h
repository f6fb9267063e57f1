#pragma once

// Internal to the download library.

#include <QList>

// Progress samples for the speed shown while downloading: (time, bytes downloaded at that time),
// oldest first. Times are milliseconds of one monotonic clock.
struct SpeedSample {
    qint64 timeMs = 0;
    qint64 bytes = 0;
};

// How long samples are kept, and the window the speed is measured over.
inline constexpr qint64 speedSampleLifetimeMs = 5000;
inline constexpr qint64 speedWindowMs = 3000;

// Appends (nowMs, bytes) and drops every sample taken more than speedSampleLifetimeMs before nowMs.
void recordSpeedSample(QList<SpeedSample>& samples, qint64 nowMs, qint64 bytes);

// Bytes per second between the first and the last sample taken within speedWindowMs before nowMs;
// 0 with fewer than two such samples or when no time passed between them.
double currentBytesPerSecond(const QList<SpeedSample>& samples, qint64 nowMs);
