/*
 * Draws a named symbol as a tinted pixmap; the setters store a value and schedule a repaint, and
 * paintEvent fetches the pixmap for the current values.
 */
#include "views/SymbolButton.h"

#include "platform/Colors.h"
#include "platform/Symbols.h"

#include <QPainter>

SymbolButton::SymbolButton(QWidget* parent) : QAbstractButton(parent), tintColor(Colors::secondaryLabel())
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void SymbolButton::setSymbol(const QString& name, qreal variableValue)
{
    symbol = name;
    value = variableValue;
    update();
}

void SymbolButton::setTint(const QColor& color)
{
    tintColor = color;
    update();
}

void SymbolButton::setOpacity(qreal opacity)
{
    buttonOpacity = qBound(0.0, opacity, 1.0);
    update();
}

QSize SymbolButton::sizeHint() const
{
    // The hint is the button's present size, so whoever resizes it decides the hint.
    return size();
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    if (symbol.isEmpty() || buttonOpacity <= 0)
        return;
    // The symbol is a centred square: a button of 18 by 16 gets a symbol of 16, moved right by 1.
    const qreal side = qMin(width(), height());
    const QPixmap pixmap = symbolPixmap(symbol, side, tintColor, devicePixelRatioF(), value);
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    painter.setOpacity(buttonOpacity);
    painter.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2), pixmap);
}
