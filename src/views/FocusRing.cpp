#include "views/FocusRing.h"

#include <QPainter>
#include <QPen>

void drawFocusRing(QPainter& painter, const QRect& bounds, const QColor& color)
{
    constexpr qreal penWidth = 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, penWidth));
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = QRectF(bounds).adjusted(penWidth / 2, penWidth / 2, -penWidth / 2, -penWidth / 2);
    const qreal radius = qMin<qreal>(4, qMin(ring.width(), ring.height()) / 2);
    painter.drawRoundedRect(ring, radius, radius);
    painter.restore();
}
