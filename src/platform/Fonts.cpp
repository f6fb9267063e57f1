#include "platform/Fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <cmath>

namespace {

// Sets `font` to `size` logical pixels (see Fonts.h for why a view's point is a pixel here).
void applySize(QFont& font, qreal size)
{
    const qreal rounded = std::round(size);
    if (std::abs(size - rounded) < 0.001 && rounded >= 1) {
        font.setPixelSize(static_cast<int>(rounded));
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(qMax<qreal>(size, 0.5) * 72.0 / dpi);
}

QFont sized(QFontDatabase::SystemFont which, qreal size, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(which);
    applySize(font, size);
    font.setWeight(weight);
    return font;
}

// Qt 6.4 cannot switch on the OpenType "tnum" feature, but most UI fonts draw their default digits
// at one width already; that is all tabular figures are for.
bool hasEqualWidthDigits(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (std::abs(metrics.horizontalAdvance(QLatin1Char(digit)) - zero) > 0.01)
            return false;
    }
    return zero > 0;
}

}   // namespace

QFont Fonts::system(qreal pointSize, QFont::Weight weight)
{
    return sized(QFontDatabase::GeneralFont, pointSize, weight);
}

QFont Fonts::monospaced(qreal pointSize, QFont::Weight weight)
{
    QFont font = sized(QFontDatabase::FixedFont, pointSize, weight);
    // Where the theme names no fixed font, the family alone may not be enough for font matching.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

QFont Fonts::monospacedDigits(qreal pointSize, QFont::Weight weight)
{
    QFont font = system(pointSize, weight);
    // Asked for by every size text of every row: the digits of each font are measured once.
    thread_local QHash<QString, bool> equalDigits;
    const QString key = font.key();
    auto known = equalDigits.constFind(key);
    if (known == equalDigits.constEnd())
        known = equalDigits.insert(key, hasEqualWidthDigits(font));
    if (*known)
        return font;
    return monospaced(pointSize, weight);
}
