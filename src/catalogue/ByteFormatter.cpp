/*
 * Turns a byte count into text with integer arithmetic alone, so no floating point error or locale
 * reaches the result. The sign is split off first, then the units are tried from KB upwards until
 * the rounded value stays below 1000.
 */
#include "catalogue/ByteFormatter.h"

#include <array>

namespace {

struct Unit {
    const char* name;
    quint64 divisor;   // bytes per unit
    int decimals;
};

constexpr std::array<Unit, 4> units{{
    {"KB", 1000ULL, 0},
    {"MB", 1000ULL * 1000, 1},
    {"GB", 1000ULL * 1000 * 1000, 2},
    {"TB", 1000ULL * 1000 * 1000 * 1000, 2},
}};

quint64 powerOfTen(int exponent)
{
    quint64 result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= 10;
    return result;
}

// magnitude / step rounded half up, without the overflow of adding step / 2 first.
quint64 roundedQuotient(quint64 magnitude, quint64 step)
{
    // 1500 / 1000 leaves 500, and 500 >= 1000 - 500, so the quotient 1 becomes 2.
    const quint64 quotient = magnitude / step;
    const quint64 remainder = magnitude % step;
    return remainder >= step - remainder ? quotient + 1 : quotient;
}

}   // namespace

QString byteFormatter(qint64 bytes)
{
    const bool negative = bytes < 0;
    // Negating after the cast to unsigned also works for the smallest qint64, whose positive
    // counterpart does not fit in a qint64.
    const quint64 magnitude = negative ? quint64(0) - quint64(bytes) : quint64(bytes);
    const QString sign = negative ? QStringLiteral("-") : QString();

    if (magnitude < 1000)
        return sign + QString::number(magnitude) +
               (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    for (std::size_t index = 0; index < units.size(); ++index) {
        const Unit& unit = units[index];
        const quint64 scale = powerOfTen(unit.decimals);
        // The value is counted in the unit's last decimal place: 4340000000 in GB is divided by
        // 10000000, giving 434, which splits into 4 and 34.
        const quint64 scaled = roundedQuotient(magnitude, unit.divisor / scale);
        // 999 999 bytes round to 1000 KB: that is written 1 MB.
        if (scaled >= 1000 * scale && index + 1 < units.size())
            continue;
        QString text = QString::number(scaled / scale);
        quint64 fraction = scaled % scale;
        int digits = unit.decimals;
        while (digits > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        // Padding keeps inner zeros: 1050000000 leaves the fraction 5 with two digits, written
        // 1.05.
        if (digits > 0)
            text += QLatin1Char('.') + QStringLiteral("%1").arg(fraction, digits, 10, QLatin1Char('0'));
        return sign + text + QLatin1Char(' ') + QLatin1String(unit.name);
    }
    return {};   // not reached: the last unit always returns
}
