#pragma once

// What the menu tests share: opening and closing the real menu offscreen, and reading its items
// back as short descriptions.

#include "catalogue/ParsedModel.h"
#include "menu/MenuController.h"
#include "views/ExploreRowView.h"
#include "views/ModelMenuItemView.h"
#include "views/TotalRowView.h"

#include "platform/AttributedLabel.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

namespace menutest {

inline QWidget* viewOf(QAction* item)
{
    auto* widgetItem = qobject_cast<QWidgetAction*>(item);
    return widgetItem ? widgetItem->defaultWidget() : nullptr;
}

inline QString textOf(QWidget* view)
{
    const auto* label = view ? view->findChild<AttributedLabel*>() : nullptr;
    return label ? label->attributedText().plainText() : QString();
}

// "-" for a separator, "row:publisher/repo" for a model row, "explore:id" for a hub row,
// "info:text" / "title:text" for text items, the object name for other views, the text otherwise.
inline QString describe(QAction* item)
{
    if (item->isSeparator())
        return QStringLiteral("-");
    QWidget* view = viewOf(item);
    if (!view)
        return item->text();
    if (auto* row = qobject_cast<ModelMenuItemView*>(view))
        return QStringLiteral("row:") + row->model().publisher() + QLatin1Char('/') + row->model().repo();
    if (auto* row = qobject_cast<ExploreRowView*>(view))
        return QStringLiteral("explore:") + row->repoID();
    if (view->objectName() == QLatin1String("infoItem") || item->objectName() == QLatin1String("infoItem"))
        return QStringLiteral("info:") + textOf(view);
    if (item->objectName() == QLatin1String("exploreTitle"))
        return QStringLiteral("title:") + textOf(view);
    return view->objectName();
}

// The items between the two content separators (the first separator after the search field and the
// last separator before the quit item).
inline QList<QAction*> contentActions(QMenu* menu)
{
    const QList<QAction*> all = menu->actions();
    if (all.size() < 5)
        return {};
    return all.mid(3, all.size() - 5);
}

inline QStringList describeContent(QMenu* menu, bool visibleOnly)
{
    QStringList out;
    for (QAction* item : contentActions(menu)) {
        if (visibleOnly && !item->isVisible())
            continue;
        out.append(item->isVisible() ? describe(item) : QStringLiteral("(hidden)") + describe(item));
    }
    return out;
}

inline QStringList describeMenu(QMenu* menu)
{
    QStringList out;
    for (QAction* item : menu->actions())
        out.append(item->isVisible() ? describe(item) : QStringLiteral("(hidden)") + describe(item));
    return out;
}

// Model rows of one section in menu order.
inline QStringList visibleRows(QMenu* menu)
{
    QStringList out;
    for (QAction* item : contentActions(menu)) {
        if (item->isVisible() && qobject_cast<ModelMenuItemView*>(viewOf(item)))
            out.append(describe(item).mid(4));
    }
    return out;
}

template <typename View> QList<View*> viewsIn(QMenu* menu)
{
    QList<View*> out;
    for (QAction* item : menu->actions()) {
        if (auto* view = qobject_cast<View*>(viewOf(item)))
            out.append(view);
    }
    return out;
}

inline QString shownTotal(QMenu* menu)
{
    const QList<TotalRowView*> totals = viewsIn<TotalRowView>(menu);
    return totals.size() == 1 ? totals.first()->rightField()->attributedText().plainText() : QString();
}

// Opens the menu the way the tray icon does; aboutToShow runs the rebuild.
[[nodiscard]] inline bool openMenu(QMenu* menu)
{
    menu->popup(QPoint(10, 10));
    return QTest::qWaitForWindowExposed(menu);
}

inline void closeMenu(QMenu* menu)
{
    menu->close();
    QTest::qWait(0);
}

}   // namespace menutest
