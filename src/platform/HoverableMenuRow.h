#pragma once

class QWidget;

// A menu row that highlights while the pointer is over it. At most one row is highlighted at a time:
// a row that gains the hover claims the shared slot, which clears the previous holder first.
class HoverableMenuRow {
public:
    virtual ~HoverableMenuRow();
    // Drops the highlight without touching the slot (idempotent).
    virtual void clearHover() = 0;
    // The widget that embodies this row; the slot watches it so a destroyed row empties the slot.
    virtual QWidget* hoverWidget() = 0;
};

// Makes `row` the hovered row; the previous holder, if another living row, gets clearHover().
void claimHover(HoverableMenuRow* row);
// The hovered row, or null when none or when its widget has been destroyed.
HoverableMenuRow* currentHoveredRow();
// Empties the slot if it holds `row`; otherwise does nothing.
void releaseHover(HoverableMenuRow* row);
