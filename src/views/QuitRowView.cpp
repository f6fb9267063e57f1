/*
 * Draws a row with a title on the left and a key hint on the right, and turns a click on it into a
 * call of onActivate. Pointer events go through the same public showHover, clearHover and activate
 * that other callers use, so both routes leave the row in the same state; the hovered flag alone
 * picks the painted colours.
 */
#include "views/QuitRowView.h"

#include "platform/AttributedText.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int sideInset = 14;

}   // namespace

QuitRowView::QuitRowView(const QString& keyText, int width, QWidget* parent)
    : QWidget(parent), key(keyText), preferredWidth(width)
{
    setObjectName(QStringLiteral("quitRow"));
    setAccessibleName(QStringLiteral("Quit Larkspan"));
    resize(width, rowHeight);
}

QSize QuitRowView::sizeHint() const
{
    return QSize(preferredWidth, rowHeight);
}

void QuitRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (hovered)
        painter.fillRect(rect(), Colors::selectedContentBackground());
    const QColor title = hovered ? Colors::selectedMenuItemText() : Colors::label();
    const QColor hint = hovered ? Colors::withAlpha(Colors::selectedMenuItemText(), 0.8) : Colors::secondaryLabel();
    const QRectF inner = QRectF(rect()).adjusted(sideInset, 0, -sideInset, 0);
    AttributedText(TextRun{QStringLiteral("Quit Larkspan"), Fonts::system(13), title}).draw(painter, inner);
    AttributedText(TextRun{key, Fonts::system(12), hint}).draw(painter, inner, Qt::AlignRight | Qt::AlignVCenter);
}

void QuitRowView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    showHover();
}

void QuitRowView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // May arrive twice, and after another row took the hover.
    clearHover();
    if (currentHoveredRow() == this)
        releaseHover(this);
}

void QuitRowView::showHover()
{
    hovered = true;
    update();
    claimHover(this);
}

void QuitRowView::clearHover()
{
    // A repeated call ends here, without another repaint.
    if (!hovered)
        return;
    hovered = false;
    update();
}

void QuitRowView::activate()
{
    // Calling an empty std::function throws, so a row without a handler does nothing.
    if (onActivate)
        onActivate();
}

void QuitRowView::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press makes the release come to this row too; an ignored press would go on to
    // the parent.
    event->accept();
}

void QuitRowView::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the row cancels the click. The position is rounded first: in a row 24
    // high, y = 23.4 becomes 23 and counts, 23.6 becomes 24 and does not.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        activate();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
