#pragma once

class QWidget;

// A menu row that highlights while the pointer is over it, or while the keyboard has moved the
// highlight onto it: both share one look and one slot. At most one row is highlighted at a time: a row
// that gains the hover claims the shared slot, which clears the previous holder first.
class HoverableMenuRow {
public:
    virtual ~HoverableMenuRow();
    // Shows the hover look and claims the slot, as the pointer entering the row does.
    virtual void showHover() = 0;
    // What Return does while the row is highlighted; by default nothing.
    virtual void activate() {}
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
// Takes the hover from `row` when it holds it: its look is dropped and the slot emptied (a row that
// leaves sight, a menu that closes).
void endHover(HoverableMenuRow* row);
