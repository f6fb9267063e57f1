#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class QVariantAnimation;
class WelcomeView;

// Where the popover goes: centred under the tray icon's geometry and kept on the screen; above the
// icon when the space below is too small (a bottom panel); at the top-right corner of the screen when
// the icon's geometry is unknown (empty, as some tray hosts report it).
struct WelcomePlacement {
    QRect frame;
    bool pointsUp = true;
};
WelcomePlacement welcomePlacement(const QRect& anchor, const QRect& screenArea, const QSize& size);

// The welcome popover's window: a frameless popup (an outside click or Escape closes it) that fades in
// and out over `fadeMilliseconds` (0: no fade). It deletes itself once closed.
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

private:
    int fadeMilliseconds = 0;
    bool dismissing = false;
    WelcomeView* content = nullptr;
    QPointer<QVariantAnimation> fade;
};
