#include "views/PanelPlacement.h"

#include <algorithm>

namespace {

// x clamped so that a span of `length` starting there stays inside [low, high].
int clampSpan(int x, int length, int low, int high)
{
    return std::max(low, std::min(x, high - length + 1));
}

}   // namespace

PanelPlacement::PanelPlacement(const QRect& iconGeometry, const QRect& available, const QPoint& cursorPosition)
    : icon(iconGeometry), cursor(cursorPosition)
{
    const QRect area = available.adjusted(margin, margin, -margin, -margin);
    space = area;
    if (icon.isEmpty())
        return;
    // An icon outside the work area sits on a panel along that edge. One inside it (no work area is
    // known, or the panel reserves none) opens towards the screen's larger half.
    if (icon.bottom() < available.top())
        side = Side::below;
    else if (icon.top() > available.bottom())
        side = Side::above;
    else if (icon.right() < available.left())
        side = Side::right;
    else if (icon.left() > available.right())
        side = Side::left;
    else
        side = icon.center().y() < available.center().y() ? Side::below : Side::above;

    switch (side) {
    case Side::below:
        space.setTop(std::max(area.top(), icon.bottom() + 1 + margin));
        break;
    case Side::above:
        space.setBottom(std::min(area.bottom(), icon.top() - 1 - margin));
        break;
    case Side::right:
        space.setLeft(std::max(area.left(), icon.right() + 1 + margin));
        break;
    case Side::left:
        space.setRight(std::min(area.right(), icon.left() - 1 - margin));
        break;
    case Side::atCursor:
        break;
    }
}

QRect PanelPlacement::place(const QSize& wanted) const
{
    const int width = std::min(wanted.width(), space.width());
    const int height = std::min(wanted.height(), space.height());
    int x = 0;
    int y = 0;
    switch (side) {
    case Side::below:
        x = icon.left();
        y = space.top();
        break;
    case Side::above:
        x = icon.left();
        y = space.bottom() - height + 1;
        break;
    case Side::right:
        x = space.left();
        y = icon.top();
        break;
    case Side::left:
        x = space.right() - width + 1;
        y = icon.top();
        break;
    case Side::atCursor:
        x = cursor.x();
        y = cursor.y();
        break;
    }
    x = clampSpan(x, width, space.left(), space.right());
    y = clampSpan(y, height, space.top(), space.bottom());
    return QRect(x, y, width, height);
}
