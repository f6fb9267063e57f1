#pragma once

#include "download/DownloadChoices.h"
#include "download/DownloadDestination.h"

#include <QList>
#include <QSet>
#include <QWidget>

class DownloadChoiceRow;
class QScrollArea;

// The short list a download button opens when a repository offers more than one choice: a frameless
// popup window with one row per choice, "label — size", in the order given, the default marked with a
// check; each GGUF choice is followed by a row for the second destination, "label in LM Studio — size"
// (the size of the files LM Studio receives). The list opens with the default row highlighted, so
// Return takes it; Down and Up move the highlight, Escape and a click outside close the list without a
// pick. A taller list than the screen allows scrolls.
//
// The choices the hub cache holds already (cachedChoices, indices into choices) keep their hub cache row,
// marked "in cache", as something to see rather than to pick: the highlight and the keys pass over it
// and a click on it does nothing. Their LM Studio rows stay offered.
//
// A screen reader reads each row by its text (", default" after the default's) and hears the keyboard
// highlight as its focus.
//
// A click on a row (or Return) closes the list and reports picked(index into choices, destination)
// once; closing without a pick reports nothing. The list deletes itself when closed. Main thread only.
class DownloadChoiceList : public QWidget {
    Q_OBJECT
public:
    // The space between the list's edge and its rows.
    static constexpr int padding = 4;

    DownloadChoiceList(const QList<DownloadChoice>& choices, int defaultIndex, const QSet<int>& cachedChoices = {},
                       QWidget* parent = nullptr);

    // Shows the list hanging below anchor (global coordinates: the button that opened it), or above it
    // when anchor sits in the screen's lower half, inside the available geometry of anchor's screen; at
    // the pointer when anchor is empty.
    void popup(const QRect& anchor);

    // The rows in their order, and the choice each one picks.
    const QList<DownloadChoiceRow*>& rows() const { return rowViews; }
    int choiceIndexOfRow(int row) const { return rowChoices.value(row, -1); }
    // The highlighted row's position in rows(); -1 when none.
    int highlightedRow() const { return highlighted; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void picked(int choiceIndex, DownloadDestination destination);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void addRow(const DownloadChoice& choice, int choiceIndex, DownloadDestination destination, bool isDefault,
                bool inCache);
    void highlightRow(int row);
    // The nearest row from `from` on, stepping by `step`, that may be picked; -1 when none.
    int offeredRow(int from, int step) const;
    void pickRow(int row);

    QScrollArea* scroller;
    QWidget* content;
    QList<DownloadChoiceRow*> rowViews;
    QList<int> rowChoices;
    int highlighted = -1;
    int contentWidth = 0;
    bool hasPicked = false;
};
