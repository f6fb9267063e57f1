#include "views/DateSortButton.h"

#include "platform/Colors.h"
#include "platform/Symbols.h"
#include "views/FocusRing.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr qreal clockSide = 13;
constexpr qreal chevronSide = 8;

}   // namespace

DateSortButton::DateSortButton(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dateSortButton"));
    resize(18, 16);
    setToolTip(QStringLiteral("Sort by date added"));
    setFocusPolicy(Qt::TabFocus);
    updateAppearance();
}

void DateSortButton::updateAppearance()
{
    switch (state) {
    case SortState::inactive:
        setAccessibleName(QStringLiteral("Sort by date"));
        break;
    case SortState::asc:
        setAccessibleName(QStringLiteral("Sort by date, oldest first"));
        break;
    case SortState::desc:
        setAccessibleName(QStringLiteral("Sort by date, newest first"));
        break;
    }
    switch (state) {
    case SortState::inactive:
        clockColor = hovered ? Colors::label() : Colors::secondaryLabel();
        chevronShown = false;
        break;
    case SortState::asc:
    case SortState::desc:
        clockColor = Colors::controlAccent();
        chevronColor = Colors::controlAccent();
        chevron = state == SortState::asc ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
        chevronShown = true;
        break;
    }
    update();
}

void DateSortButton::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    hovered = true;
    updateAppearance();
}

void DateSortButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hovered = false;
    updateAppearance();
}

void DateSortButton::mousePressEvent(QMouseEvent* event)
{
    // Taken, so the release comes back here and the menu does not treat the press as its own.
    event->accept();
}

void DateSortButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void DateSortButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        Q_EMIT clicked();
        return;
    default:
        // Arrows and the rest go on to the menu around the button.
        QWidget::keyPressEvent(event);
    }
}

void DateSortButton::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void DateSortButton::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void DateSortButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (hasFocus())
        drawFocusRing(painter, rect(), Colors::controlAccent());
    const qreal ratio = devicePixelRatioF();
    painter.drawPixmap(QPointF(0, (height() - clockSide) / 2),
                       symbolPixmap(QStringLiteral("clock"), clockSide, clockColor, ratio));
    if (chevronShown && !chevron.isEmpty())
        painter.drawPixmap(QPointF(width() - chevronSide, 0), symbolPixmap(chevron, chevronSide, chevronColor, ratio));
}
