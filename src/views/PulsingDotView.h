#pragma once

#include <QWidget>

class QSequentialAnimationGroup;

// The small green dot after the title of a model that LM Studio has loaded. It breathes: its opacity
// swings from 0.35 to 1 and back (1.1 s each way, ease-in-ease-out) for as long as it is on screen.
// The animation runs only while the dot is visible (it starts on show and stops on hide), so a
// closed menu or a hidden dot costs nothing. It stays round at any size.
class PulsingDotView : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal minimumOpacity = 0.35;
    static constexpr int halfBreathMilliseconds = 1100;

    explicit PulsingDotView(QWidget* parent = nullptr);

    qreal dotOpacity() const { return opacity; }
    bool isPulsing() const;
    // Half the smaller side: a circle at 8 × 8, a capsule otherwise.
    qreal cornerRadius() const { return qMin(width(), height()) * 0.5; }

    QSize sizeHint() const override { return QSize(8, 8); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QSequentialAnimationGroup* pulse;
    qreal opacity = 1.0;
};
