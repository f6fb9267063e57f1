/*
 * Climbs from the widget's parent upward, so a QMenu passed in never finds itself.
 */
#include "views/EnclosingMenu.h"

#include <QMenu>

QMenu* enclosingMenu(QWidget* widget)
{
    for (QWidget* ancestor = widget ? widget->parentWidget() : nullptr; ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(ancestor))
            return menu;
    }
    return nullptr;
}
