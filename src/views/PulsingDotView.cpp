/*
 * Paints a dot whose opacity swings without end while it is shown. Two animations, one up and one
 * down, run in turn inside a looping group; each value they give is stored in opacity and
 * schedules a repaint, which reads it back. Show and hide events run and pause the group.
 */
#include "views/PulsingDotView.h"

#include "platform/Animation.h"
#include "platform/Colors.h"

#include <QPainter>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

namespace {

QVariantAnimation* breath(QObject* parent, qreal from, qreal to)
{
    auto* animation = new QVariantAnimation(parent);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(PulsingDotView::halfBreathMilliseconds);
    animation->setEasingCurve(easingCurve(Easing::easeInEaseOut));
    return animation;
}

}   // namespace

PulsingDotView::PulsingDotView(QWidget* parent) : QWidget(parent), pulse(new QSequentialAnimationGroup(this))
{
    setObjectName(QStringLiteral("pulsingDot"));
    // Lets the pointer reach the widget beneath, so the dot leaves no dead spot for hovers and
    // clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(8, 8);
    auto* rise = breath(pulse, minimumOpacity, 1.0);
    auto* fall = breath(pulse, 1.0, minimumOpacity);
    for (auto* animation : {rise, fall}) {
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            opacity = value.toReal();
            update();
        });
        pulse->addAnimation(animation);
    }
    // -1 loops without end. One cycle takes 2 × 1100 = 2200 ms, and each half starts at the value
    // where the other ends, so the opacity does not jump at a turn.
    pulse->setLoopCount(-1);
}

bool PulsingDotView::isPulsing() const
{
    return pulse->state() == QAbstractAnimation::Running;
}

void PulsingDotView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A paused pulse goes on from where it stopped; start() would begin again at 0.35.
    if (pulse->state() == QAbstractAnimation::Paused)
        pulse->resume();
    else if (pulse->state() == QAbstractAnimation::Stopped)
        pulse->start();
}

void PulsingDotView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (pulse->state() == QAbstractAnimation::Running)
        pulse->pause();
}

void PulsingDotView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colors::systemGreen());
    const qreal radius = cornerRadius();
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}
