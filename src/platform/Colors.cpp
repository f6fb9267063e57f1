#include "platform/Colors.h"

#include <QApplication>
#include <QPalette>

namespace {

QPalette currentPalette()
{
    return QApplication::palette();
}

}   // namespace

QColor Colors::label()
{
    return currentPalette().color(QPalette::Active, QPalette::WindowText);
}

QColor Colors::secondaryLabel()
{
    return withAlpha(label(), 0.55);
}

QColor Colors::tertiaryLabel()
{
    return withAlpha(label(), 0.30);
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

QString Colors::styleSheetValue(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}
