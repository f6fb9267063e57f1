/*
 * Turns the stored sort state into an arrow symbol and a tint, applied through the SymbolButton
 * setters, which schedule the repaint.
 */
#include "views/SortIconButton.h"

#include "platform/Colors.h"

SortIconButton::SortIconButton(QWidget* parent) : SymbolButton(parent)
{
    setObjectName(QStringLiteral("sizeSortButton"));
    resize(14, 14);
    setToolTip(QStringLiteral("Sort by size"));
    setAccessibleName(QStringLiteral("Sort by size"));
    // Without this call a new button would have an empty symbol name and paint nothing.
    updateAppearance();
}

void SortIconButton::updateAppearance()
{
    switch (state) {
    case SortState::inactive:
        setSymbol(QStringLiteral("arrow.up.arrow.down"));
        setTint(Colors::secondaryLabel());
        break;
    case SortState::asc:
        setSymbol(QStringLiteral("arrow.up"));
        setTint(Colors::controlAccent());
        break;
    case SortState::desc:
        setSymbol(QStringLiteral("arrow.down"));
        setTint(Colors::controlAccent());
        break;
    }
}
