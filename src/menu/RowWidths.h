#pragma once

#include "catalogue/ModelEntry.h"

#include <QList>

#include <memory>

// The widths every row of the menu shares, measured from the local models with the rows' own text
// builders so the columns fit what the rows draw: the size column fits the widest size text (at least
// 40), the name column the widest title (at most 280) with the row's "also in …" note while the trash
// button is slid in, and the row lies between 340 and 580.
struct RowWidths {
    qreal row = 360;
    qreal sizeColumn = 0;

    static RowWidths measure(const QList<const QList<ModelEntry>*>& sections);
};

// Measures the same widths a part at a time, so that thousands of entries need not hold the main thread
// at once: each measureMore() does at most a budget's worth of the work. The entries must stay as they
// are, where they are, until the widths are known.
class RowWidthsMeasure {
public:
    explicit RowWidthsMeasure(const QList<const QList<ModelEntry>*>& sections);
    ~RowWidthsMeasure();
    RowWidthsMeasure(const RowWidthsMeasure&) = delete;
    RowWidthsMeasure& operator=(const RowWidthsMeasure&) = delete;

    // Does up to `budget` units of the work (a unit is an entry's texts estimated, or one text shaped),
    // taking what it used from `budget`; true once the widths are known.
    bool measureMore(qsizetype& budget);
    // What measure() gives for the same entries, once measureMore() returned true.
    RowWidths widths() const;

private:
    struct Progress;
    std::unique_ptr<Progress> progress;
};
