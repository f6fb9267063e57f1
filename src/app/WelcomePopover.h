#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class QVariantAnimation;
class WelcomeView;

// Where the popover goes. With the tray icon's geometry (`anchor`): centred under the icon and kept in
// the screen's available area, its arrow over the icon's centre even where the area's edge pushed the
// popover aside; above the icon when the space below is too small (a bottom panel).
// Without it (empty, as some tray hosts report it): beside the panel that holds the tray, found as the
// edge where the available area stops short of the screen (`screenGeometry`); of several panels the
// one nearest the cursor, the top edge when there is none. It sits in the corner along that edge
// nearest the cursor, inside the available area, so never over a panel, its arrow as near the cursor
// as its rounded edges allow.
struct WelcomePlacement {
    QRect frame;
    bool pointsUp = true;
    int arrowCentreX = 0;   // from the frame's left edge
};
WelcomePlacement welcomePlacement(const QRect& anchor, const QRect& screenGeometry, const QRect& availableArea,
                                  const QPoint& cursor, const QSize& size);

// The welcome popover's window: a frameless tool window that stays on top, shown without taking the
// focus and grabbing nothing, so keys and clicks meant for other windows still reach them. A click
// anywhere closes it once it is presented: on it, on the tray icon, in any other window (under X11),
// as does its timer. It fades in and out over `fadeMilliseconds` (0: no fade) and deletes itself once closed.
class WelcomePopover : public QWidget {
    Q_OBJECT

public:
    WelcomePopover(const QRect& anchor, int fadeMilliseconds);

    // Shows the popover at the place chosen for its anchor.
    void present();
    // Fades out, then closes. Harmless on a popover that is already closing.
    void dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int fadeMilliseconds = 0;
    bool dismissing = false;
    WelcomeView* content = nullptr;
    QPointer<QVariantAnimation> fade;
};
