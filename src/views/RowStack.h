#pragma once

#include <QList>
#include <QSet>
#include <QWidget>

#include <optional>

// The scrolling part of the menu panel: row widgets stacked top to bottom in list order, each at its
// size hint's height, all at the stack's width. A row's visibility is its "hidden" flag: a hidden row
// takes no space and gets no events. Inserting, reordering and hiding rows only mark the
// stack; layoutRows() then places the visible rows in one pass and sizes the stack to them, so a
// change of any size costs one layout. The stack owns its rows. Main thread only.
//
// The rows are held in pages of a few dozen rows each, plain transparent widgets: Qt's repaint manager
// walks every sibling of a widget it repaints, so a thousand rows side by side would make showing the
// panel cost the square of the row count. A row keeps its page for life, so reordering moves no widget
// between parents. Pages far from what the scroll area shows are hidden (setViewport), and a new page
// stays hidden until a layout has placed it.
class RowStack : public QWidget {
    Q_OBJECT
public:
    explicit RowStack(int width, QWidget* parent = nullptr);

    const QList<QWidget*>& rows() const { return rowList; }
    // -1 when `row` is not in the stack.
    qsizetype indexOf(const QWidget* row) const;

    // Takes ownership of `rows` and puts them at `index`, in order. A row stays hidden when it was
    // hidden explicitly before; every other row is shown.
    void insertRows(qsizetype index, const QList<QWidget*>& rows);
    void appendRows(const QList<QWidget*>& rows) { insertRows(rowList.size(), rows); }
    // Takes `rows` out of the stack and deletes them.
    void removeRows(const QList<QWidget*>& rows);
    // Puts `replacement` (the stack takes it) where `row` is and deletes `row`.
    void replaceRow(QWidget* row, QWidget* replacement);
    // Puts `order`, which holds exactly the rows of [from, from + order.size()) in some order, there.
    void reorderRows(qsizetype from, const QList<QWidget*>& order);
    // Shows or hides a row of the stack; nothing when it already is so. A hidden row loses the
    // highlight.
    void setRowVisible(QWidget* row, bool visible);

    // Places the visible rows top to bottom, if anything changed since the last call, and sets the
    // stack's height to theirs.
    void layoutRows();
    // The visible rows' total height as of the last layoutRows().
    int contentHeight() const { return laidOutHeight; }

    // The part of the stack its scroll area shows. From then on only the pages of rows near it (within
    // its height above and below) are shown, so that showing, hiding and painting the panel cost what
    // is in sight, not the whole list; the rows of the other pages keep their places and their own
    // hidden flags.
    void setViewport(const QRect& visible);

    QSize sizeHint() const override;

private:
    static constexpr qsizetype rowsPerPage = 48;

    QWidget* pageWithRoom();
    void showPagesNearViewport();

    QList<QWidget*> rowList;
    QList<QWidget*> pages;
    QSet<QWidget*> unplaced;   // pages made since the last layout
    int rowWidth;
    int laidOutHeight = 0;
    bool dirty = true;
    std::optional<QRect> viewport;
};
