#include "views/RowStack.h"

#include "platform/HoverableMenuRow.h"

#include <QHash>
#include <QRegion>

#include <algorithm>
#include <vector>

RowStack::RowStack(int width, QWidget* parent) : QWidget(parent), rowWidth(width)
{
    setObjectName(QStringLiteral("rowStack"));
    resize(width, 0);
}

qsizetype RowStack::indexOf(const QWidget* row) const
{
    return rowList.indexOf(row);
}

QWidget* RowStack::pageWithRoom()
{
    if (pages.isEmpty() || pages.constLast()->children().size() >= rowsPerPage) {
        auto* page = new QWidget(this);
        page->setObjectName(QStringLiteral("rowPage"));
        // Shown by the next layout, once it is known where the page lies: a stack shown with thousands
        // of rows would otherwise show (and let build their contents) every one of them first.
        page->hide();
        pages.append(page);
        unplaced.insert(page);
    }
    return pages.constLast();
}

void RowStack::insertRows(qsizetype index, const QList<QWidget*>& rows)
{
    index = std::clamp<qsizetype>(index, 0, rowList.size());
    rowList.reserve(rowList.size() + rows.size());
    for (QWidget* row : rows) {
        // Qt also marks a widget that was never shown as hidden, so both flags are needed to tell
        // a deliberate hide. They are read before setParent(), which itself hides the widget.
        const bool explicitlyHidden =
            row->testAttribute(Qt::WA_WState_ExplicitShowHide) && row->testAttribute(Qt::WA_WState_Hidden);
        row->setParent(pageWithRoom());
        if (!explicitlyHidden)
            row->show();
        rowList.insert(index++, row);
    }
    dirty = true;
}

void RowStack::removeRows(const QList<QWidget*>& rows)
{
    for (QWidget* row : rows) {
        const qsizetype index = rowList.indexOf(row);
        if (index < 0)
            continue;
        // The highlight must end while the row still exists; the delete follows below.
        endHover(dynamic_cast<HoverableMenuRow*>(row));
        rowList.remove(index);
        delete row;
    }
    dirty = true;
}

void RowStack::replaceRow(QWidget* row, QWidget* replacement)
{
    const qsizetype index = rowList.indexOf(row);
    if (index < 0)
        return;
    // Inserting first puts the replacement at the old row's index and pushes that row one down;
    // removal then finds it by pointer.
    insertRows(index, QList<QWidget*>{replacement});
    removeRows(QList<QWidget*>{row});
}

void RowStack::reorderRows(qsizetype from, const QList<QWidget*>& order)
{
    if (from < 0 || from + order.size() > rowList.size())
        return;
    // Overwrites the pointers in place, so a row missing from the order would drop out of the list
    // while its page still held it.
    std::copy(order.begin(), order.end(), rowList.begin() + from);
    dirty = true;
}

void RowStack::setRowVisible(QWidget* row, bool visible)
{
    QWidget* page = row ? row->parentWidget() : nullptr;
    // Compares the row's own hidden flag, not isVisible(), which is false for every row while the
    // panel is closed.
    if (!page || page->parentWidget() != this || row->isHidden() == !visible)
        return;
    // A row that goes out of sight gives up the highlight; the keyboard moves on from what is shown.
    if (!visible)
        endHover(dynamic_cast<HoverableMenuRow*>(row));
    row->setVisible(visible);
    dirty = true;
}

void RowStack::layoutRows()
{
    if (!dirty)
        return;
    dirty = false;
    // Where each shown row goes in the stack, and what each page covers.
    std::vector<QRect> boxes(std::size_t(rowList.size()));
    QHash<QWidget*, QRegion> cover;
    int y = 0;
    for (qsizetype index = 0; index < rowList.size(); ++index) {
        QWidget* row = rowList.at(index);
        if (row->isHidden())
            continue;
        const QRect box(0, y, rowWidth, row->sizeHint().height());
        boxes[std::size_t(index)] = box;
        cover[row->parentWidget()] += box;
        y += box.height();
    }
    // A page spans its rows; when a re-sort has scattered them, a mask keeps the page to its own rows,
    // so the pages it overlaps still get the pointer over theirs.
    for (QWidget* page : std::as_const(pages)) {
        const QRegion region = cover.value(page);
        const QRect bounds = region.boundingRect();
        page->setGeometry(bounds);
        const QRegion mask = region.rectCount() > 1 ? region.translated(-bounds.topLeft()) : QRegion();
        if (page->mask() != mask) {
            if (mask.isEmpty())
                page->clearMask();
            else
                page->setMask(mask);
        }
    }
    for (qsizetype index = 0; index < rowList.size(); ++index) {
        QWidget* row = rowList.at(index);
        if (!row->isHidden())
            row->setGeometry(boxes[std::size_t(index)].translated(-row->parentWidget()->pos()));
    }
    laidOutHeight = y;
    resize(rowWidth, y);
    unplaced.clear();
    showPagesNearViewport();
}

void RowStack::setViewport(const QRect& visible)
{
    if (viewport == visible)
        return;
    viewport = visible;
    showPagesNearViewport();
}

void RowStack::showPagesNearViewport()
{
    for (QWidget* page : std::as_const(pages)) {
        if (unplaced.contains(page))
            continue;   // placed, and shown, by the next layout
        // Without a scroll area every page shows.
        const bool shown = !viewport || page->geometry().intersects(*viewport);
        if (page->isHidden() == shown)
            page->setVisible(shown);
    }
}

QSize RowStack::sizeHint() const
{
    return QSize(rowWidth, laidOutHeight);
}
