#pragma once

#include "catalogue/ModelEntry.h"

#include <QList>

// The widths every row of the menu shares, measured from the local models with the rows' own text
// builders so the columns fit what the rows draw: the size column fits the widest size text (at least
// 40), the name column the widest title (at most 280) with the row's "also in …" note while the trash
// button is slid in, and the row lies between 340 and 580.
struct RowWidths {
    qreal row = 360;
    qreal sizeColumn = 0;

    static RowWidths measure(const QList<const QList<ModelEntry>*>& sections);
};
