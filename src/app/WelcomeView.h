#pragma once

#include <QWidget>

class QLabel;

// The welcome popover's content: an arrow pointing at the tray icon, a title and a short body text,
// laid out in a fixed 240 × 92 area. `pointsUp` false turns the arrow around for a popover that has
// to sit above the icon (a panel at the bottom of the screen); the arrow's centre is `arrowCentreX`
// from the left edge (the middle when negative).
class WelcomeView : public QWidget {
    Q_OBJECT

public:
    static constexpr int viewWidth = 240;
    static constexpr int viewHeight = 92;

    explicit WelcomeView(bool pointsUp = true, int arrowCentreX = -1, QWidget* parent = nullptr);

private:
    QLabel* arrow = nullptr;
    QLabel* title = nullptr;
    QLabel* body = nullptr;
};
