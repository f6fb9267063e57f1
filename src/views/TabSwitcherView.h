#pragma once

#include "catalogue/Tab.h"

#include <QWidget>

#include <functional>

class QButtonGroup;
class QToolButton;

// The two-segment control at the top of the menu: "Local" and "Explore". A click on a segment selects
// it and reports its tab through onSelection (a click on the selected segment reports it again); the
// view keeps no other state.
class TabSwitcherView : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewHeight = 36;

    TabSwitcherView(Tab selectedTab, int width, QWidget* parent = nullptr);

    QToolButton* segment(Tab tab) const;
    Tab selectedTab() const;

    std::function<void(Tab tab)> onSelection;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the owner chose; the size hint keeps it, so a menu's layout passes never widen the row.
    int preferredWidth = 0;
    QButtonGroup* segments;
    QToolButton* localSegment;
    QToolButton* exploreSegment;
};
