#include "views/SortIconButton.h"

#include "platform/Colors.h"

SortIconButton::SortIconButton(QWidget* parent) : SymbolButton(parent)
{
    setObjectName(QStringLiteral("sizeSortButton"));
    resize(14, 14);
    setToolTip(QStringLiteral("Sort by size"));
    setFocusPolicy(Qt::TabFocus);
    updateAppearance();
}

void SortIconButton::updateAppearance()
{
    switch (state) {
    case SortState::inactive:
        setAccessibleName(QStringLiteral("Sort by size"));
        setSymbol(QStringLiteral("arrow.up.arrow.down"));
        setTint(Colors::secondaryLabel());
        break;
    case SortState::asc:
        setAccessibleName(QStringLiteral("Sort by size, smallest first"));
        setSymbol(QStringLiteral("arrow.up"));
        setTint(Colors::controlAccent());
        break;
    case SortState::desc:
        setAccessibleName(QStringLiteral("Sort by size, largest first"));
        setSymbol(QStringLiteral("arrow.down"));
        setTint(Colors::controlAccent());
        break;
    }
}
