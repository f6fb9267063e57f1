/*
 * Answers one style question itself and paints one extra text over menu rows that are already
 * drawn, leaving the rest to the base style. The text is read from the row's action on each paint
 * and nothing is cached here, so a changed property shows at the next repaint.
 */
#include "menu/MenuStyle.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionMenuItem>

namespace {

// The hint's distance from the row's right edge, where a style's own shortcut column ends.
constexpr int hintRightMargin = 12;

}   // namespace

MenuStyle::MenuStyle() = default;

int MenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const
{
    if (hint == SH_Menu_Scrollable)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void MenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    const auto* menu = qobject_cast<const QMenu*>(widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !menu || !item)
        return;
    // The style option carries no action, so the action is looked up at the centre of the row. A
    // null action, or a missing or empty property, leaves the row as the base style drew it.
    const QAction* action = menu->actionAt(item->rect.center());
    const QString hint = action ? action->property(shortcutHintProperty).toString() : QString();
    if (hint.isEmpty())
        return;
    const bool selected = item->state & State_Selected;
    const bool enabled = item->state & State_Enabled;
    painter->save();
    painter->setFont(item->font);
    painter->setPen(item->palette.color(enabled ? QPalette::Active : QPalette::Disabled,
                                        selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(item->rect.adjusted(0, 0, -hintRightMargin, 0), Qt::AlignRight | Qt::AlignVCenter, hint);
    painter->restore();
}
