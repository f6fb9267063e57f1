#pragma once

// What the menu tests share: opening and closing the real panel offscreen, reading its rows back as
// short descriptions, and checking what a person would see of them: which rows are drawn, where, and
// that the panel stays on the screen.

#include "catalogue/Catalogue.h"
#include "catalogue/ParsedModel.h"
#include "download/DownloadManager.h"
#include "menu/MenuController.h"
#include "platform/AttributedLabel.h"
#include "views/ExploreRowView.h"
#include "views/MenuPanel.h"
#include "views/ModelMenuItemView.h"
#include "views/RowStack.h"
#include "views/SearchFieldView.h"
#include "views/TextRowView.h"
#include "views/TotalRowView.h"

#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace menutest {

inline QString textOf(QWidget* view)
{
    const auto* label = view ? view->findChild<AttributedLabel*>() : nullptr;
    return label ? label->attributedText().plainText() : QString();
}

// "-" for a separator, "row:publisher/repo" for a model row, "explore:id" for a hub row,
// "info:text" / "title:text" for text rows, the object name for other views.
inline QString describe(QWidget* row)
{
    if (row->objectName() == QLatin1String("separator"))
        return QStringLiteral("-");
    if (auto* model = qobject_cast<ModelMenuItemView*>(row))
        return QStringLiteral("row:") + model->model().publisher() + QLatin1Char('/') + model->model().repo();
    if (auto* explore = qobject_cast<ExploreRowView*>(row))
        return QStringLiteral("explore:") + explore->repoID();
    if (row->objectName() == QLatin1String("infoItem"))
        return QStringLiteral("info:") + textOf(row);
    if (row->objectName() == QLatin1String("exploreTitle"))
        return QStringLiteral("title:") + textOf(row);
    return row->objectName();
}

inline QList<QWidget*> contentRows(MenuPanel* panel)
{
    return panel->content() ? panel->content()->rows() : QList<QWidget*>();
}

// The content rows in order; hidden ones marked "(hidden)" or left out.
inline QStringList describeContent(MenuPanel* panel, bool visibleOnly)
{
    QStringList out;
    for (QWidget* row : contentRows(panel)) {
        const bool visible = !row->isHidden();
        if (visibleOnly && !visible)
            continue;
        out.append(visible ? describe(row) : QStringLiteral("(hidden)") + describe(row));
    }
    return out;
}

// The whole panel top to bottom: the frame, the content between two separators, the quit row.
inline QStringList describeMenu(MenuPanel* panel)
{
    QStringList out{QStringLiteral("tabSwitcher"), QStringLiteral("searchField"), QStringLiteral("-")};
    out += describeContent(panel, false);
    out += QStringList{QStringLiteral("-"), QStringLiteral("Start at login"), QStringLiteral("Quit Larkspan")};
    return out;
}

// Visible model rows in order, as "publisher/repo".
inline QStringList visibleRows(MenuPanel* panel)
{
    QStringList out;
    for (QWidget* row : contentRows(panel)) {
        if (!row->isHidden() && qobject_cast<ModelMenuItemView*>(row))
            out.append(describe(row).mid(4));
    }
    return out;
}

template <typename View> QList<View*> viewsIn(MenuPanel* panel)
{
    QList<View*> out;
    for (QWidget* row : contentRows(panel)) {
        if (auto* view = qobject_cast<View*>(row))
            out.append(view);
    }
    return out;
}

inline QString shownTotal(MenuPanel* panel)
{
    const QList<TotalRowView*> totals = viewsIn<TotalRowView>(panel);
    return totals.size() == 1 ? totals.first()->rightField()->attributedText().plainText() : QString();
}

// The width the rebuild measured for every row; the frame is laid out at it.
inline int rowWidth(MenuPanel* panel)
{
    return panel->searchField() ? panel->searchField()->width() : 0;
}

inline QLineEdit* searchLine(MenuPanel* panel)
{
    return panel->searchField() ? panel->searchField()->searchField() : nullptr;
}

// Opens the panel the way the tray icon does when the host reports no icon geometry; the rebuild runs
// first.
[[nodiscard]] inline bool openMenu(MenuPanel* panel)
{
    panel->popup(QRect(), QPoint(10, 10));
    return QTest::qWaitForWindowExposed(panel);
}

// Opens the panel as above, then waits for the refresh the opening asked of the catalogue: the panel
// then shows what the stores hold now.
[[nodiscard]] inline bool openMenu(MenuPanel* panel, const Catalogue& catalogue)
{
    if (!openMenu(panel))
        return false;
    const bool fresh = QTest::qWaitFor([&catalogue] { return catalogue.hasSnapshot() && !catalogue.isRefreshing(); });
    QCoreApplication::processEvents();
    return fresh;
}

inline void closeMenu(MenuPanel* panel)
{
    panel->close();
    QTest::qWait(0);
}

// What is drawn: each row is shown exactly when it is not hidden, the shown rows are stacked without
// gaps or overlaps at the row width, and the panel lies inside the screen's available geometry. Empty
// when all holds, else what does not.
inline QString layoutFault(MenuPanel* panel, int rowWidth)
{
    QCoreApplication::processEvents();
    const QRect screen = panel->screen()->availableGeometry();
    if (!screen.contains(panel->frameGeometry()))
        return QStringLiteral("panel %1,%2 %3x%4 outside the screen %5x%6")
            .arg(panel->x())
            .arg(panel->y())
            .arg(panel->width())
            .arg(panel->height())
            .arg(screen.width())
            .arg(screen.height());
    // What the scroll area shows: rows in sight are drawn exactly when they are not hidden; rows far
    // from it may be left undrawn.
    auto* scroll = panel->findChild<QScrollArea*>(QStringLiteral("contentScroller"));
    const QRect inSight = scroll && panel->content() ? QRect(0, scroll->verticalScrollBar()->value(),
                                                             panel->content()->width(), scroll->viewport()->height())
                                                     : QRect();
    int y = 0;
    for (QWidget* row : contentRows(panel)) {
        const QRect box(row->geometry().translated(row->parentWidget() ? row->parentWidget()->pos() : QPoint()));
        const bool shouldShow = !row->isHidden() && box.intersects(inSight);
        if ((row->isHidden() && row->isVisibleTo(panel)) || (shouldShow && !row->isVisibleTo(panel)))
            return describe(row) + QStringLiteral(": visibility disagrees with its hidden flag");
        if (row->isHidden())
            continue;
        if (box.top() != y || box.height() <= 0 || box.width() != rowWidth || box.left() != 0)
            return describe(row) + QStringLiteral(": at %1,%2 %3x%4, expected the top at %5, width %6")
                                       .arg(box.left())
                                       .arg(box.top())
                                       .arg(box.width())
                                       .arg(box.height())
                                       .arg(y)
                                       .arg(rowWidth);
        y = box.bottom() + 1;
    }
    if (panel->content() && panel->content()->height() != y)
        return QStringLiteral("content is %1 tall, its rows %2").arg(panel->content()->height()).arg(y);
    return {};
}

// A hub search answer listing `ids`, each tagged gguf.
inline QByteArray summaries(const QStringList& ids)
{
    QByteArray body = "[";
    for (const QString& id : ids) {
        if (body.size() > 1)
            body += ',';
        body += R"({"id":")" + id.toUtf8() + R"(","tags":["gguf"]})";
    }
    return body + "]";
}

// The Explore row of repository `id`, or null.
inline ExploreRowView* exploreRow(MenuPanel* menu, const QString& id)
{
    for (ExploreRowView* row : viewsIn<ExploreRowView>(menu)) {
        if (row->repoID() == id)
            return row;
    }
    return nullptr;
}

}   // namespace menutest
