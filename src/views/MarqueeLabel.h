#pragma once

#include "platform/AttributedText.h"

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// The one-line title of the menu rows. At rest it shows its text cut with a trailing "…" inside at most
// `maxWidth`. While its row is hovered, and only when the text is wider than the space it has, it
// scrolls the text left until the end shows, pauses, scrolls back, pauses, and repeats until the row
// stops it. It never watches the pointer itself: the hosting row calls startMarqueeIfNeeded and
// stopMarquee. Main thread only.
class MarqueeLabel : public QWidget {
    Q_OBJECT
public:
    // How the scroll moves; the defaults are the product's.
    struct Timing {
        qreal pointsPerSecond = 30;   // scrolling out; the way back takes half as long
        int pauseMilliseconds = 1000;   // at each end
    };

    // With the product's timing.
    explicit MarqueeLabel(qreal maxWidth, QWidget* parent = nullptr);
    MarqueeLabel(qreal maxWidth, const Timing& timing, QWidget* parent = nullptr);

    // Shows a new text and returns to rest (a running scroll stops).
    void setAttributedText(const AttributedText& text);
    const AttributedText& attributedText() const { return text; }

    // Starts scrolling when the text overflows the visible width by more than half a point.
    void startMarqueeIfNeeded();
    void startMarquee();
    // Back to rest at once, without animation, from any point of the cycle. Harmless at rest.
    void stopMarquee();
    bool isMarqueeing() const { return marqueeing; }

    qreal maxWidth() const { return maximumTextWidth; }
    // The text's measured width, rounded up to a whole point.
    qreal textWidth() const;
    // Where the text starts relative to the label's left edge: 0 at rest, down to minus the overflow.
    qreal leadingOffset() const { return leading; }
    // The width given to the text: min(maxWidth, text width) at rest, the full text width while scrolling.
    qreal textAreaWidth() const { return areaWidth; }

    // Fades the whole text (0 … 1).
    void setTextOpacity(qreal opacity);
    qreal textOpacity() const { return opacityValue; }

    // Width follows the state (textAreaWidth); height is the text's line height.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal visibleWidth() const;
    qreal overflow() const;
    void setAreaWidth(qreal width);
    void setLeading(qreal offset);
    void runStep(int step, quint64 generation, qreal distance);
    bool stepIsCurrent(quint64 generation) const { return marqueeing && generation == marqueeGeneration; }

    qreal maximumTextWidth;
    AttributedText text;
    qreal leading = 0;
    qreal areaWidth = 0;
    bool marqueeing = false;
    // Each scroll cycle carries the generation it was started with; stopping bumps it, so every pending
    // step of an older cycle finds itself stale and ends.
    quint64 marqueeGeneration = 0;
    QPointer<QVariantAnimation> scrollAnimation;
    qreal opacityValue = 1.0;
    Timing scrollTiming;
};
