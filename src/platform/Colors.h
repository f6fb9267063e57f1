#pragma once

#include <QColor>
#include <QString>

// The desktop's semantic colours, read from the application palette at the moment of the call, so
// they follow a light or dark theme. Label colours are the palette's text colour at falling alphas;
// secondary and tertiary text is made more opaque where the theme would leave it under 6.5:1 and 5:1
// against the panel's background.
// Call on the main thread, after the QApplication exists.
struct Colors {
    static QColor label();
    static QColor secondaryLabel();
    static QColor tertiaryLabel();
    // What the panel and its rows are drawn on: the palette's Window colour.
    static QColor panelBackground();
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
    // `color` composited over an opaque `background`: the opaque colour a viewer sees.
    static QColor over(const QColor& color, const QColor& background);
    // The WCAG contrast ratio of two opaque colours, 1 … 21.
    static qreal contrast(const QColor& first, const QColor& second);
    // The colour as a style-sheet value: rgba(r, g, b, alpha).
    static QString styleSheetValue(const QColor& color);
};
