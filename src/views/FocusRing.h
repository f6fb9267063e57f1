#pragma once

#include <QColor>
#include <QRect>

class QPainter;

// The keyboard focus ring of the panel's small controls: a rounded outline two pixels wide along the
// inside of `bounds`, so a control shows its focus without growing past its own rectangle.
void drawFocusRing(QPainter& painter, const QRect& bounds, const QColor& color);
