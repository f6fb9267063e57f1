#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <utility>

// Runs `step` on the calling thread's event loop after `milliseconds`, holding `context` weakly:
// when the context is destroyed before then, nothing runs.
inline void runAfter(int milliseconds, QObject* context, std::function<void()> step)
{
    QTimer::singleShot(milliseconds, context, [guard = QPointer<QObject>(context), step = std::move(step)] {
        if (guard && step)
            step();
    });
}
