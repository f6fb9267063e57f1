/*
 * Runs a number from one value to another on Qt's animation clock and hands each step to a
 * callback. The curve is chosen by easingCurve, and the callbacks hang on the animation itself, so
 * they go when it goes.
 */
#include "platform/Animation.h"

#include <QVariantAnimation>

#include <utility>

QEasingCurve easingCurve(Easing easing)
{
    switch (easing) {
    case Easing::linear:
        return QEasingCurve(QEasingCurve::Linear);
    case Easing::easeIn:
        return QEasingCurve(QEasingCurve::InCubic);
    case Easing::easeOut:
        return QEasingCurve(QEasingCurve::OutCubic);
    case Easing::easeInEaseOut:
        return QEasingCurve(QEasingCurve::InOutSine);
    }
    return QEasingCurve(QEasingCurve::Linear);
}

QVariantAnimation* animateValue(QObject* owner, qreal from, qreal to, int milliseconds, Easing easing,
                                std::function<void(qreal)> onValue, std::function<void()> onFinished)
{
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(from);
    animation->setEndValue(to);
    // Qt refuses a negative duration and would keep its default, so it becomes zero.
    animation->setDuration(qMax(0, milliseconds));
    animation->setEasingCurve(easingCurve(easing));
    // Connected before start(), because an animation of zero length reaches its end inside that
    // call.
    if (onValue) {
        QObject::connect(animation, &QVariantAnimation::valueChanged, animation,
                         [onValue](const QVariant& value) { onValue(value.toReal()); });
    }
    if (onFinished)
        QObject::connect(animation, &QVariantAnimation::finished, animation, std::move(onFinished));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}
