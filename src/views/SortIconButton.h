#pragma once

#include "views/SymbolButton.h"

// The size sort control of a section header: a borderless push button whose arrow symbol and tint show
// the state. It never changes its own state: the owner writes sortState and then calls
// updateAppearance (writing alone leaves the previous look on screen), which also names the direction
// for a screen reader ("Sort by size, largest first"). No hover feedback; Tab reaches it.
class SortIconButton : public SymbolButton {
    Q_OBJECT
public:
    enum class SortState { inactive, asc, desc };

    explicit SortIconButton(QWidget* parent = nullptr);

    SortState sortState() const { return state; }
    void setSortState(SortState newState) { state = newState; }
    void updateAppearance();

private:
    SortState state = SortState::inactive;
};
