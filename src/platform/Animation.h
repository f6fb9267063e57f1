#pragma once

#include <QEasingCurve>
#include <QObject>

#include <functional>

class QVariantAnimation;

// The timing curves the views use, mapped to Qt's easing curves.
enum class Easing { linear, easeIn, easeOut, easeInEaseOut };

QEasingCurve easingCurve(Easing easing);

// Animates a number from `from` to `to` over `milliseconds`, calling `onValue` with every value
// (the last call has exactly `to`) and then `onFinished`. The animation is a child of `owner`, so it
// stops silently when the owner is destroyed; it deletes itself when it stops. Returns the running
// animation, so the caller can stop it early (no onFinished then); it deletes itself when stopped,
// so hold it in a QPointer.
QVariantAnimation* animateValue(QObject* owner, qreal from, qreal to, int milliseconds, Easing easing,
                                std::function<void(qreal)> onValue, std::function<void()> onFinished = {});
