#include "views/TextRowView.h"

#include "platform/AttributedLabel.h"

namespace {

// The rows' leading inset, so every text of the panel starts on one line; the vertical padding gives
// a one-line text the height of a panel row.
constexpr int textInsetX = 14;
constexpr int textInsetY = 4;

}   // namespace

TextRowView::TextRowView(const AttributedText& text, int width, QWidget* parent)
    : QWidget(parent), label(new AttributedLabel(this))
{
    label->setObjectName(QStringLiteral("textField"));
    label->setAttributedText(text);
    setAccessibleName(text.plainText());
    const QSize hint = label->sizeHint();
    label->setGeometry(textInsetX, textInsetY, qMax(0, width - 2 * textInsetX), hint.height());
    preferredSize = QSize(width, hint.height() + 2 * textInsetY);
    resize(preferredSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize TextRowView::sizeHint() const
{
    return preferredSize;
}
