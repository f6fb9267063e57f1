#pragma once

#include "views/PanelPlacement.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QScrollArea;
class CommandRowView;
class RowStack;
class SearchFieldView;
class SeparatorView;
class TabSwitcherView;

// The application's menu: one frameless popup window. A fixed frame on top holds the tab switcher,
// the search field and a separator; the content rows live in a RowStack inside a scroll area; a
// separator and the command rows ("Start at login", "Quit Larkspan") are pinned at the bottom. The panel is never
// taller than the work area of the screen holding the tray icon, opens beside the icon (or at the cursor), and scrolls
// its content by wheel, scroll bar and keys while the frame and the command rows stay in view.
//
// Keys: the search field has the focus while the panel is open, so typing filters at once; Down and Up
// move one highlight (the rows' hover look, shared with the pointer) through the rows and the commands,
// scrolling it into view, and tell a screen reader that its focus moved there; Page Down and Page Up
// scroll; Return activates the highlighted row; Ctrl+Tab switches tabs; Escape closes; Ctrl+Q activates
// the quit row, which reports quitRequested. Tab goes from the search field to the tab switcher (whose
// Left and Right pick a tab), then through the buttons of the shown section headers and of the
// highlighted row, top to bottom, and back to the search field; Shift+Tab goes the other way. A focused
// button shows a focus ring and takes Space and Return; the other keys still move the highlight, and
// typing goes back to the search field. A click on anything that does not act leaves the panel open.
//
// Where windows cannot be placed beside the icon (the wayland platform) the panel is an ordinary window
// instead ("Larkspan"), of a fixed size that fits the work area less room for the compositor's title
// bar, placed by the compositor (a fixed size also makes tiling compositors float it); Escape closes it.
//
// The owner fills the panel when aboutToShow is emitted and calls refit() after each change of the
// content, which lays the rows out once and keeps the panel on the screen. Main thread only.
class MenuPanel : public QWidget {
    Q_OBJECT
public:
    enum class Presentation { popup, window };
    // A popup where the platform places windows, else a window.
    static Presentation platformPresentation();

    explicit MenuPanel(Presentation presentation = platformPresentation());
    ~MenuPanel() override;
    Presentation presentation() const { return shownAs; }

    // Replaces the frame's views (the panel owns them) and sets the width of every row.
    void setFrameViews(TabSwitcherView* tabs, SearchFieldView* search, int rowWidth);
    TabSwitcherView* tabSwitcher() const;
    SearchFieldView* searchField() const;
    CommandRowView* startAtLoginRow() const { return startAtLogin; }
    CommandRowView* quitRow() const { return quit; }

    // The content between the separators. setContent shows `stack` there (the panel owns it) and
    // deletes the stack shown before, unless that one was taken back first with takeContent: it is then
    // only hidden, and the caller may show it again with setContent or delete it.
    RowStack* content() const;
    void setContent(RowStack* stack);
    RowStack* takeContent();

    // Emits aboutToShow, then sizes the panel and shows it beside `iconGeometry` (at `cursor` when the
    // geometry is empty), inside the available geometry of the screen under it.
    void popup(const QRect& iconGeometry, const QPoint& cursor);
    // Lays the content out and fits the panel to it and to the screen.
    void refit();

    // The highlighted row's widget (pointer or keyboard), or null.
    QWidget* highlightedRow() const;

Q_SIGNALS:
    void aboutToShow();
    void aboutToHide();
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool handleKey(QKeyEvent* event);
    void moveHighlight(int step);
    QList<QWidget*> highlightableRows() const;
    // The widgets Tab visits, in its order.
    QList<QWidget*> tabStops() const;
    void highlightRowUnderPointer();
    void dropHighlight();
    void focusSearchField();
    // Tells the content which of its rows are in sight.
    void showViewport();

    QPointer<TabSwitcherView> tabs;
    QPointer<SearchFieldView> search;
    SeparatorView* topSeparator;
    QScrollArea* scroller;
    QWidget* contentHost;
    QPointer<RowStack> shownStack;
    SeparatorView* bottomSeparator;
    CommandRowView* startAtLogin;
    CommandRowView* quit;
    int rowWidth = 0;
    Presentation shownAs;
    std::optional<PanelPlacement> placement;
};
