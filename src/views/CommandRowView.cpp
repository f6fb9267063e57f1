#include "views/CommandRowView.h"

#include "platform/AttributedText.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"
#include "platform/Symbols.h"
#include "views/AccessibleViews.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int sideInset = 14;

}   // namespace

CommandRowView::CommandRowView(const QString& title, const QString& keyText, QWidget* parent)
    : QWidget(parent), titleText(title), key(keyText)
{
    setAccessibleName(title);
    resize(0, rowHeight);
}

QSize CommandRowView::sizeHint() const
{
    // The width is the one the row has now, so the hint really asks only for a height; the owner
    // has to set the width.
    return QSize(width(), rowHeight);
}

void CommandRowView::setChecked(bool on)
{
    if (on == checked)
        return;
    checked = on;
    update();
    QAccessible::State changed;
    changed.checked = true;
    tellScreenReaderState(this, changed);
}

void CommandRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (hovered)
        painter.fillRect(rect(), Colors::selectedContentBackground());
    const QColor title = hovered ? Colors::selectedMenuItemText() : Colors::label();
    const QColor hint = hovered ? Colors::withAlpha(Colors::selectedMenuItemText(), 0.8) : Colors::secondaryLabel();
    const QRectF inner = QRectF(rect()).adjusted(sideInset, 0, -sideInset, 0);
    AttributedText(TextRun{titleText, Fonts::system(13), title}).draw(painter, inner);
    if (checked) {
        // The check mark takes the place of the key, as both sit at the right edge. In a row 200
        // wide and 24 high it spans x 172 to 186 and starts at y = (24 - 14) / 2 = 5.
        const int side = 14;
        painter.drawPixmap(QRect(int(inner.right()) - side, (height() - side) / 2, side, side),
                           symbolPixmap(QStringLiteral("checkmark.circle.fill"), side,
                                        hovered ? Colors::selectedMenuItemText() : Colors::controlAccent(),
                                        devicePixelRatioF()));
    } else if (!key.isEmpty()) {
        AttributedText(TextRun{key, Fonts::system(12), hint}).draw(painter, inner, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void CommandRowView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    showHover();
}

void CommandRowView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // May arrive twice, and after another row took the hover.
    clearHover();
    if (currentHoveredRow() == this)
        releaseHover(this);
}

void CommandRowView::showHover()
{
    hovered = true;
    update();
    claimHover(this);
}

void CommandRowView::clearHover()
{
    if (!hovered)
        return;
    hovered = false;
    update();
}

void CommandRowView::activate()
{
    Q_EMIT activated();
}

void CommandRowView::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press keeps it from the parent and makes Qt send the matching release here,
    // even when the pointer has left the row by then.
    event->accept();
}

void CommandRowView::mouseReleaseEvent(QMouseEvent* event)
{
    // Dragging off the row before letting go therefore cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        activate();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
