#include "platform/AccessibleApplication.h"

#include <QApplication>
#include <QList>
#include <QWidget>

namespace {

QList<QWidget*> shownPopups()
{
    QList<QWidget*> popups;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowType() == Qt::Popup && widget->isVisible())
            popups.append(widget);
    }
    return popups;
}

}   // namespace

int AccessibleApplication::childCount() const
{
    return QAccessibleApplication::childCount() + int(shownPopups().size());
}

int AccessibleApplication::indexOfChild(const QAccessibleInterface* child) const
{
    const int own = QAccessibleApplication::indexOfChild(child);
    if (own >= 0 || !child)
        return own;
    const qsizetype popup = shownPopups().indexOf(qobject_cast<QWidget*>(child->object()));
    return popup < 0 ? -1 : QAccessibleApplication::childCount() + int(popup);
}

QAccessibleInterface* AccessibleApplication::child(int index) const
{
    const int own = QAccessibleApplication::childCount();
    if (index < 0)
        return nullptr;
    if (index < own)
        return QAccessibleApplication::child(index);
    const QList<QWidget*> popups = shownPopups();
    return index - own < popups.size() ? QAccessible::queryAccessibleInterface(popups.at(index - own)) : nullptr;
}
