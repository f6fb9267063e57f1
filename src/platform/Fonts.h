#pragma once

#include <QFont>

// The desktop's fonts at the sizes the views ask for.
//
// Sizes are given in the views' "points", and one such point is one logical pixel: a 13-point title
// is a font whose pixel size is 13, so it fits a 26-pixel row on any screen whatever its DPI setting.
// Whole sizes are set with QFont::setPixelSize; fractional sizes are converted to the point size that
// yields the same pixel size at the application's logical DPI.
struct Fonts {
    // The general system font (QFontDatabase::GeneralFont).
    static QFont system(qreal pointSize, QFont::Weight weight = QFont::Normal);
    // The fixed-pitch system font (QFontDatabase::FixedFont).
    static QFont monospaced(qreal pointSize, QFont::Weight weight = QFont::Normal);
    // The general font when its digits all have one width (tabular figures, so numbers do not jitter
    // as they change); otherwise the fixed-pitch font, whose digits are equal-width by construction.
    static QFont monospacedDigits(qreal pointSize, QFont::Weight weight = QFont::Normal);
};
