#include "platform/HoverableMenuRow.h"

#include <QPointer>
#include <QWidget>

namespace {

// The one process-wide slot. The row is trusted only while its widget lives: a row destroyed with
// its widget (the menu was rebuilt) therefore reads as an empty slot.
struct HoverSlot {
    HoverableMenuRow* row = nullptr;
    QPointer<QWidget> widget;
};

HoverSlot& slot()
{
    static HoverSlot hoverSlot;
    return hoverSlot;
}

}   // namespace

HoverableMenuRow::~HoverableMenuRow()
{
    // A row object may outlive its widget or die first; either way the slot must forget it.
    releaseHover(this);
}

HoverableMenuRow* currentHoveredRow()
{
    HoverSlot& hoverSlot = slot();
    if (hoverSlot.widget.isNull()) {
        hoverSlot.row = nullptr;
        return nullptr;
    }
    return hoverSlot.row;
}

void claimHover(HoverableMenuRow* row)
{
    HoverableMenuRow* previous = currentHoveredRow();
    if (previous && previous != row)
        previous->clearHover();
    HoverSlot& hoverSlot = slot();
    QWidget* widget = row ? row->hoverWidget() : nullptr;
    hoverSlot.row = widget ? row : nullptr;
    hoverSlot.widget = widget;
}

void releaseHover(HoverableMenuRow* row)
{
    HoverSlot& hoverSlot = slot();
    if (row && hoverSlot.row == row) {
        hoverSlot.row = nullptr;
        hoverSlot.widget = nullptr;
    }
}

void endHover(HoverableMenuRow* row)
{
    if (!row || currentHoveredRow() != row)
        return;
    row->clearHover();
    releaseHover(row);
}
