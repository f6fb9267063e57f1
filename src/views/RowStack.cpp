#include "views/RowStack.h"

#include "platform/HoverableMenuRow.h"

#include <algorithm>

RowStack::RowStack(int width, QWidget* parent) : QWidget(parent), rowWidth(width)
{
    setObjectName(QStringLiteral("rowStack"));
    resize(width, 0);
}

qsizetype RowStack::indexOf(const QWidget* row) const
{
    return rowList.indexOf(row);
}

void RowStack::insertRows(qsizetype index, const QList<QWidget*>& rows)
{
    index = std::clamp<qsizetype>(index, 0, rowList.size());
    for (QWidget* row : rows) {
        const bool explicitlyHidden =
            row->testAttribute(Qt::WA_WState_ExplicitShowHide) && row->testAttribute(Qt::WA_WState_Hidden);
        if (row->parentWidget() != this)
            row->setParent(this);
        if (!explicitlyHidden)
            row->show();
    }
    rowList.reserve(rowList.size() + rows.size());
    for (QWidget* row : rows)
        rowList.insert(index++, row);
    dirty = true;
}

void RowStack::removeRows(qsizetype from, qsizetype count)
{
    if (from < 0 || count <= 0 || from + count > rowList.size())
        return;
    const QList<QWidget*> going = rowList.mid(from, count);
    rowList.remove(from, count);
    for (QWidget* row : going)
        delete row;
    dirty = true;
}

void RowStack::reorderRows(qsizetype from, const QList<QWidget*>& order)
{
    if (from < 0 || from + order.size() > rowList.size())
        return;
    std::copy(order.begin(), order.end(), rowList.begin() + from);
    dirty = true;
}

void RowStack::setRowVisible(QWidget* row, bool visible)
{
    if (!row || row->parentWidget() != this || row->isHidden() == !visible)
        return;
    // A row that goes out of sight gives up the highlight; the keyboard moves on from what is shown.
    if (auto* hoverable = dynamic_cast<HoverableMenuRow*>(row);
        hoverable && !visible && hoverable == currentHoveredRow()) {
        hoverable->clearHover();
        releaseHover(hoverable);
    }
    row->setVisible(visible);
    dirty = true;
}

void RowStack::layoutRows()
{
    if (!dirty)
        return;
    dirty = false;
    int y = 0;
    for (QWidget* row : std::as_const(rowList)) {
        if (row->isHidden())
            continue;
        const int height = row->sizeHint().height();
        row->setGeometry(0, y, rowWidth, height);
        y += height;
    }
    laidOutHeight = y;
    resize(rowWidth, y);
}

QSize RowStack::sizeHint() const
{
    return QSize(rowWidth, laidOutHeight);
}
