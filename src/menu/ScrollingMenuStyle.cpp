/*
 * Answers yes to the one hint that lets menus scroll and forwards every other hint to the base
 * style.
 */
#include "menu/ScrollingMenuStyle.h"

ScrollingMenuStyle::ScrollingMenuStyle() = default;

int ScrollingMenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                  QStyleHintReturn* returnData) const
{
    if (hint == SH_Menu_Scrollable)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
