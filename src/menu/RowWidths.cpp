#include "menu/RowWidths.h"

#include "views/ModelMenuItemView.h"

#include <algorithm>
#include <cmath>

namespace {

// Column and row geometry of the menu, in logical pixels.
constexpr qreal minimumSizeColumn = 40;
constexpr qreal sizeColumnPadding = 6;
constexpr qreal emptyNameColumn = 240;
constexpr qreal maximumNameWidth = 280;
constexpr qreal nameColumnExtras = 14 + 8 + 8 + 10;   // leading inset, dot and the gaps around it
constexpr qreal columnGap = 14;
constexpr qreal trailingInset = 14;
// The room a row keeps free after its size column for the trash button that slides in under the
// pointer, so nothing moves then and a name that fits at rest is not cut.
constexpr qreal trashReveal = 20;
constexpr qreal minimumRowWidth = 340;
constexpr qreal maximumRowWidth = 580;

qreal ceilWidth(const AttributedText& text)
{
    return std::ceil(text.width());
}

}   // namespace

RowWidths RowWidths::measure(const QList<const QList<ModelEntry>*>& sections)
{
    qreal nameMax = 0;
    qreal typeMax = 0;
    qreal sizeMax = 0;
    bool hasModels = false;
    for (const QList<ModelEntry>* list : sections) {
        hasModels = hasModels || !list->isEmpty();
        for (const ModelEntry& entry : *list) {
            // A row's note of copies kept elsewhere stands between its title and the type column.
            const qreal title = std::min(ceilWidth(ModelMenuItemView::titleText(entry.model, false)), maximumNameWidth);
            nameMax = std::max(nameMax, title + ModelMenuItemView::copiesNoteRoom(entry.copiesElsewhere));
            typeMax = std::max(typeMax, ceilWidth(ModelMenuItemView::typeText(typeColumnOf(entry), false)));
            sizeMax = std::max(sizeMax, ceilWidth(ModelMenuItemView::sizeText(entry.bytes, false)));
        }
    }
    RowWidths widths;
    widths.sizeColumn =
        hasModels ? std::ceil(std::max(sizeMax + sizeColumnPadding, minimumSizeColumn)) : minimumSizeColumn;
    const qreal nameColumn = hasModels ? nameMax + nameColumnExtras : emptyNameColumn;
    const qreal rawWidth =
        nameColumn + typeMax + columnGap + widths.sizeColumn + trailingInset + (hasModels ? trashReveal : 0);
    widths.row = rawWidth >= maximumRowWidth ? maximumRowWidth : std::ceil(std::max(rawWidth, minimumRowWidth));
    return widths;
}
