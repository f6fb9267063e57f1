/*
 * Paints a one-pixel translucent line across the middle of a row and lets mouse events pass
 * through.
 */
#include "views/SeparatorView.h"

#include "platform/Colors.h"

#include <QPainter>

namespace {

constexpr int sideInset = 10;

}   // namespace

SeparatorView::SeparatorView(int width, QWidget* parent) : QWidget(parent), preferredWidth(width)
{
    setObjectName(QStringLiteral("separator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(width, viewHeight);
}

QSize SeparatorView::sizeHint() const
{
    return QSize(preferredWidth, viewHeight);
}

void SeparatorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // At height 9 the line lies at y 4; qMax keeps its width from going negative in a row narrower
    // than 20.
    painter.fillRect(QRect(sideInset, height() / 2, qMax(0, width() - 2 * sideInset), 1),
                     Colors::withAlpha(Colors::label(), 0.15));
}
