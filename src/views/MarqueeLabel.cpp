/*
 * Draws a one-line title and scrolls it when it overflows, through a four-step cycle: out, pause,
 * back, pause. runStep performs one step and hands its animation or timer a continuation that runs
 * the next, so the cycle lives only in these chained callbacks. The offset and the area width are
 * the shared state: the steps move the offset, paintEvent draws from both, and sizeHint reports
 * the area width to the host.
 */
#include "views/MarqueeLabel.h"

#include "platform/Animation.h"

#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int labelHeight = 18;
// Only an overflow beyond this many points is worth a scroll.
constexpr qreal overflowTolerance = 0.5;

}   // namespace

MarqueeLabel::MarqueeLabel(qreal maxWidth, QWidget* parent) : MarqueeLabel(maxWidth, Timing(), parent) {}

MarqueeLabel::MarqueeLabel(qreal maxWidth, const Timing& timing, QWidget* parent)
    : QWidget(parent), maximumTextWidth(maxWidth), scrollTiming(timing)
{
    setObjectName(QStringLiteral("marqueeLabel"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(static_cast<int>(std::ceil(maxWidth)), labelHeight);
}

qreal MarqueeLabel::textWidth() const
{
    return std::ceil(text.width());
}

// A label that has no width yet counts as having the full maximum, so overflow can be judged
// before the host has laid it out.
qreal MarqueeLabel::visibleWidth() const
{
    if (width() <= 0)
        return maximumTextWidth;
    return qMin(maximumTextWidth, qreal(width()));
}

qreal MarqueeLabel::overflow() const
{
    return textWidth() - visibleWidth();
}

void MarqueeLabel::setAttributedText(const AttributedText& newText)
{
    // The new text is stored before the scroll stops, because stopMarquee measures the current
    // text to set the resting width.
    text = newText;
    if (marqueeing)
        stopMarquee();
    setAreaWidth(qMin(maximumTextWidth, textWidth()));
    update();
}

void MarqueeLabel::startMarqueeIfNeeded()
{
    if (textWidth() > visibleWidth() + overflowTolerance)
        startMarquee();
}

void MarqueeLabel::startMarquee()
{
    if (marqueeing)
        return;
    // Measured once and carried through the whole cycle, so both directions cover the same
    // distance: a 260-point text in 200 visible points gives 60.
    const qreal distance = overflow();
    if (distance <= 0)
        return;
    marqueeing = true;
    setAreaWidth(textWidth());
    runStep(1, ++marqueeGeneration, distance);
}

void MarqueeLabel::runStep(int step, quint64 generation, qreal distance)
{
    if (!stepIsCurrent(generation))
        return;
    // Speeds below 1 count as 1, which also keeps the division from failing on zero. A distance of
    // 60 at 30 points per second takes 2000 ms out and 1000 ms back.
    const qreal scrollSeconds = distance / qMax<qreal>(scrollTiming.pointsPerSecond, 1);
    const int scrollMilliseconds = qMax(1, qRound(scrollSeconds * 1000));
    const int returnMilliseconds = qMax(1, qRound(scrollSeconds * 500));
    const int next = step % 4 + 1;
    auto continueLater = [this, generation, distance, next] { runStep(next, generation, distance); };
    switch (step) {
    case 1:
        scrollAnimation = animateValue(
            this, leading, -distance, scrollMilliseconds, Easing::linear, [this](qreal value) { setLeading(value); },
            continueLater);
        break;
    case 3:
        scrollAnimation = animateValue(
            this, leading, 0, returnMilliseconds, Easing::easeOut, [this](qreal value) { setLeading(value); },
            continueLater);
        break;
    default:   // the pauses with the end, then the start, of the text in view
        QTimer::singleShot(scrollTiming.pauseMilliseconds, this, continueLater);
        break;
    }
}

void MarqueeLabel::stopMarquee()
{
    // The cycle is made stale before the animation stops, so a continuation run by that stop would
    // return at once. The offset is reset afterwards, so no last animation value can overwrite it.
    marqueeing = false;
    ++marqueeGeneration;
    if (scrollAnimation)
        scrollAnimation->stop();   // deletes itself
    setLeading(0);
    setAreaWidth(qMin(maximumTextWidth, textWidth()));
}

void MarqueeLabel::setAreaWidth(qreal width)
{
    if (width == areaWidth)
        return;
    areaWidth = width;
    updateGeometry();
    update();
}

void MarqueeLabel::setLeading(qreal offset)
{
    leading = offset;
    update();
}

void MarqueeLabel::setTextOpacity(qreal opacity)
{
    opacityValue = qBound(0.0, opacity, 1.0);
    update();
}

QSize MarqueeLabel::sizeHint() const
{
    return QSize(static_cast<int>(std::ceil(areaWidth)), static_cast<int>(std::ceil(text.height())));
}

QSize MarqueeLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets the host squeeze the label below its text.
    return QSize(0, sizeHint().height());
}

void MarqueeLabel::paintEvent(QPaintEvent*)
{
    if (opacityValue <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setClipRect(rect());
    painter.setOpacity(opacityValue);
    // At rest the text area is what the label shows, cut with "…"; while scrolling it is the whole text,
    // moved left and clipped by the label's own edges.
    const qreal area = marqueeing ? areaWidth : qMin(areaWidth, qreal(width()));
    const QRectF textRect(leading, 0, area, height());
    text.draw(painter, textRect, Qt::AlignLeft | Qt::AlignVCenter,
              marqueeing ? AttributedText::ElideMode::clip : AttributedText::ElideMode::truncateTail);
}
