/*
 * Closes a widget's top-level window only if that is a popup and not the widget itself.
 */
#include "views/EnclosingPopup.h"

#include <QWidget>

void closeEnclosingPopup(QWidget* widget)
{
    QWidget* window = widget ? widget->window() : nullptr;
    if (window && window != widget && window->windowType() == Qt::Popup)
        window->close();
}
