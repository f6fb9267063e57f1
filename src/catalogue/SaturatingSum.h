#pragma once

#include <QtGlobal>
#include <QtNumeric>

#include <limits>

// a + b held at the ends of qint64 instead of wrapping: byte counts summed past 2^63 - 1 (sparse
// files can announce exabytes) stay the largest count rather than turning negative.
inline qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!qAddOverflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}
