#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the menu panel opens: next to the tray icon and inside the screen's work area, never over the
// panel that holds the icon. Pure geometry, so every arrangement can be checked without a screen.
class PanelPlacement {
public:
    // The gap kept to the work area's edges and to the icon.
    static constexpr int margin = 4;

    // `icon` is the icon's geometry as the tray host reports it (empty when it reports none: the panel
    // then opens at `cursor`); `available` is the work area of the screen holding the icon.
    PanelPlacement(const QRect& icon, const QRect& available, const QPoint& cursor);

    // The largest rectangle the panel may cover: the work area less the margin, on the icon's open side
    // (below an icon on a top panel, above one on a bottom panel, beside one on a side panel).
    const QRect& room() const { return space; }
    // The panel's geometry for a wanted size: clamped into room(), hanging from the icon's open side,
    // lined up with the icon (or the cursor) along that side.
    QRect place(const QSize& wanted) const;

private:
    enum class Side { below, above, right, left, atCursor };

    QRect icon;
    QPoint cursor;
    Side side = Side::atCursor;
    QRect space;
};
