#include "menu/MenuItems.h"

#include "platform/AttributedLabel.h"

#include <QAction>
#include <QWidgetAction>

namespace {

// The horizontal inset of a text item's text, the same as the rows' leading inset, so every text of
// the menu starts on one line; the vertical padding gives a text item the height of a menu row.
constexpr int textInsetX = 14;
constexpr int textInsetY = 4;

}   // namespace

QAction* makeViewItem(QWidget* view, QObject* owner)
{
    auto* item = new QWidgetAction(owner);
    item->setDefaultWidget(view);
    return item;
}

QAction* makeTextItem(const AttributedText& text, int maxWidth, QObject* owner)
{
    auto* frame = new QWidget;
    auto* label = new AttributedLabel(frame);
    label->setAttributedText(text);
    const QSize hint = label->sizeHint();
    int width = hint.width() + 2 * textInsetX;
    if (maxWidth > 0 && width > maxWidth)
        width = maxWidth;
    label->setGeometry(textInsetX, textInsetY, width - 2 * textInsetX, hint.height());
    frame->setFixedSize(width, hint.height() + 2 * textInsetY);
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* item = new QWidgetAction(owner);
    item->setDefaultWidget(frame);
    item->setEnabled(false);
    item->setText(text.plainText());
    return item;
}

QAction* makeSeparatorItem(QObject* owner)
{
    auto* item = new QAction(owner);
    item->setSeparator(true);
    return item;
}
