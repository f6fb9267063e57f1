#pragma once

#include <QColor>
#include <QString>

// The desktop's semantic colours, read from the application palette at the moment of the call, so
// they follow a light or dark theme. Label colours are the palette's text colour at falling alphas.
// Call on the main thread, after the QApplication exists.
struct Colors {
    static QColor label();
    static QColor secondaryLabel();
    static QColor tertiaryLabel();
    // Background of a selected (highlighted) row: the palette's Highlight.
    static QColor selectedContentBackground();
    // Text on a selected menu item: the palette's HighlightedText.
    static QColor selectedMenuItemText();
    // The user's accent colour: the palette's Highlight (the theme's accent).
    static QColor controlAccent();
    // Fixed, theme-independent status colours.
    static QColor systemGreen();
    static QColor systemOrange();

    // `color` with its alpha multiplied by `alpha` (0…1).
    static QColor withAlpha(const QColor& color, qreal alpha);
    // The colour as a style-sheet value: rgba(r, g, b, alpha).
    static QString styleSheetValue(const QColor& color);
};
