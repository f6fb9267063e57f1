#include "views/SymbolButton.h"

#include "platform/Colors.h"
#include "platform/Symbols.h"
#include "views/FocusRing.h"

#include <QKeyEvent>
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

void SymbolButton::setFocusRingColor(const QColor& color)
{
    ringColor = color;
    update();
}

QColor SymbolButton::focusRingColor() const
{
    return ringColor.isValid() ? ringColor : Colors::controlAccent();
}

QSize SymbolButton::sizeHint() const
{
    // The hint is the button's present size, so whoever resizes it decides the hint.
    return size();
}

void SymbolButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            event->accept();
            click();
            return;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Left to the menu around the button, which moves its highlight; QAbstractButton would move
        // the focus instead.
        event->ignore();
        return;
    default:
        break;
    }
    QAbstractButton::keyPressEvent(event);
}

void SymbolButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void SymbolButton::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (hasFocus())
        drawFocusRing(painter, rect(), focusRingColor());
    if (symbol.isEmpty() || buttonOpacity <= 0)
        return;
    const qreal side = qMin(width(), height());
    const QPixmap pixmap = symbolPixmap(symbol, side, tintColor, devicePixelRatioF(), value);
    if (pixmap.isNull())
        return;
    painter.setOpacity(buttonOpacity);
    painter.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2), pixmap);
}
