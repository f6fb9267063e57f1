/*
 * Wraps an AttributedText in a fixed-height widget that leaves all measuring and drawing to the
 * text. The setters store a value and ask for a repaint; only a new text also changes the size
 * hint.
 */
#include "platform/AttributedLabel.h"

#include <QPainter>

#include <cmath>

AttributedLabel::AttributedLabel(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void AttributedLabel::setAttributedText(const AttributedText& newText)
{
    text = newText;
    updateGeometry();
    update();
}

void AttributedLabel::setAlignment(Qt::Alignment alignment)
{
    textAlignment = alignment;
    update();
}

void AttributedLabel::setElideMode(AttributedText::ElideMode mode)
{
    textElideMode = mode;
    update();
}

QSize AttributedLabel::sizeHint() const
{
    // Rounded up, since a width of 80.2 cut to 80 would make the text overflow and be elided.
    return QSize(static_cast<int>(std::ceil(text.width())), static_cast<int>(std::ceil(text.height())));
}

QSize AttributedLabel::minimumSizeHint() const
{
    // An eliding label may shrink to nothing; a clipping one too. Its height stays the line's.
    return QSize(0, sizeHint().height());
}

void AttributedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    text.draw(painter, QRectF(rect()), textAlignment, textElideMode);
}
