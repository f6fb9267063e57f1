#pragma once

#include "catalogue/Tab.h"

#include <QWidget>

class QButtonGroup;
class QToolButton;

// The two-segment control at the top of the menu: "Local" and "Explore". A click on a segment selects
// it and reports its tab through tabSelected (a click on the selected segment reports it again); the
// view keeps no other state. It takes the keyboard focus by Tab: Left and Right then select the left or
// right segment, as a click would, Space and Return the other segment, and a focus ring shows around the
// control.
class TabSwitcherView : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewHeight = 36;

    TabSwitcherView(Tab selectedTab, int width, QWidget* parent = nullptr);

    QToolButton* segment(Tab tab) const;
    Tab selectedTab() const;
    // Selects the segment that is not selected, as a click on it would.
    void selectOtherTab();

    QSize sizeHint() const override;

Q_SIGNALS:
    void tabSelected(Tab tab);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The width the owner chose; the size hint keeps it, so a menu's layout passes never widen the row.
    int preferredWidth = 0;
    QButtonGroup* segments;
    QToolButton* localSegment;
    QToolButton* exploreSegment;
};
