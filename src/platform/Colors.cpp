#include "platform/Colors.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

QPalette currentPalette()
{
    return QApplication::palette();
}

// WCAG relative luminance of an opaque colour.
qreal luminance(const QColor& color)
{
    auto channel = [](qreal value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// `text` at `alpha` over the panel's background, or more opaque when that is needed to reach
// `minimumContrast` against it. Themes differ in how far their text and window colours lie apart, so
// a fixed alpha that reads well on one is faint on another; the alpha found is kept per palette, as
// the rows ask for these colours thousands of times per rebuild.
QColor legible(const QColor& text, qreal alpha, qreal minimumContrast)
{
    struct Found {
        QRgb text = 0;
        QRgb background = 0;
        qreal nominalAlpha = -1;
        qreal minimumContrast = 0;
        qreal alpha = 0;
    };
    static Found found[2];
    const QColor background = Colors::panelBackground();
    auto reaches = [&](qreal candidate) {
        return Colors::contrast(Colors::over(Colors::withAlpha(text, candidate), background), background) >=
               minimumContrast;
    };
    for (const Found& entry : found) {
        if (entry.text == text.rgba() && entry.background == background.rgba() && entry.nominalAlpha == alpha &&
            entry.minimumContrast == minimumContrast)
            return Colors::withAlpha(text, entry.alpha);
    }
    qreal chosen = alpha;
    if (!reaches(alpha)) {
        // The contrast grows with the alpha; twenty halvings pin the least that reaches it.
        qreal low = alpha;
        qreal high = 1.0;
        for (int step = 0; step < 20; ++step) {
            const qreal middle = (low + high) / 2;
            (reaches(middle) ? high : low) = middle;
        }
        chosen = high;
    }
    // Two roles ask in turn; the older entry makes room.
    found[1] = found[0];
    found[0] = Found{text.rgba(), background.rgba(), alpha, minimumContrast, chosen};
    return Colors::withAlpha(text, chosen);
}

// Secondary text (titles of sections, family tags, totals) stays a step above tertiary text (sizes,
// format labels, counts); both stay above 4.5:1, the least that small text needs to be read, with a
// margin for the thin strokes of 10-point text, whose antialiased pixels never reach the full colour
// (a "GGUF" in the 10-point monospaced font draws its strongest pixel at 0.89 of the colour's contrast).
constexpr qreal secondaryMinimumContrast = 6.5;
constexpr qreal tertiaryMinimumContrast = 5.4;

}   // namespace

QColor Colors::label()
{
    return currentPalette().color(QPalette::Active, QPalette::WindowText);
}

QColor Colors::secondaryLabel()
{
    return legible(label(), 0.55, secondaryMinimumContrast);
}

QColor Colors::tertiaryLabel()
{
    return legible(label(), 0.30, tertiaryMinimumContrast);
}

QColor Colors::panelBackground()
{
    return currentPalette().color(QPalette::Active, QPalette::Window);
}

QColor Colors::selectedContentBackground()
{
    return currentPalette().color(QPalette::Active, QPalette::Highlight);
}

QColor Colors::selectedMenuItemText()
{
    return currentPalette().color(QPalette::Active, QPalette::HighlightedText);
}

QColor Colors::controlAccent()
{
    // Qt 6.4's palette has no accent role; desktop themes express their accent through Highlight.
    return selectedContentBackground();
}

QColor Colors::systemGreen()
{
    return QColor(52, 199, 89);
}

QColor Colors::systemOrange()
{
    return QColor(255, 149, 0);
}

QColor Colors::withAlpha(const QColor& color, qreal alpha)
{
    QColor result = color;
    result.setAlphaF(static_cast<float>(qBound(0.0, color.alphaF() * alpha, 1.0)));
    return result;
}

QColor Colors::over(const QColor& color, const QColor& background)
{
    const qreal a = color.alphaF();
    auto mix = [a](qreal top, qreal bottom) { return top * a + bottom * (1 - a); };
    return QColor::fromRgbF(static_cast<float>(mix(color.redF(), background.redF())),
                            static_cast<float>(mix(color.greenF(), background.greenF())),
                            static_cast<float>(mix(color.blueF(), background.blueF())));
}

qreal Colors::contrast(const QColor& first, const QColor& second)
{
    const qreal a = luminance(first);
    const qreal b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QString Colors::styleSheetValue(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}
