#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class QVariantAnimation;
class WelcomeView;

// Where the popover goes: centred under the tray icon's geometry and kept on the screen, its arrow
// over the icon's centre even where the screen's edge pushed the popover aside; above the icon when
// the space below is too small (a bottom panel); at the top-right corner of the screen when the icon's
// geometry is unknown (empty, as some tray hosts report it).
struct WelcomePlacement {
    QRect frame;
    bool pointsUp = true;
    int arrowCentreX = 0;   // from the frame's left edge
};
WelcomePlacement welcomePlacement(const QRect& anchor, const QRect& screenArea, const QSize& size);

// The welcome popover's window: a frameless tool window that stays on top, shown without taking the
// focus and grabbing nothing, so keys and clicks meant for other windows still reach them. A click on
// it closes it, as does a click on the tray icon (the application shell dismisses it there) or its
// timer. It fades in and out over `fadeMilliseconds` (0: no fade) and deletes itself once closed.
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
