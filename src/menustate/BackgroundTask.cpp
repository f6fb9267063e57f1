#include "menustate/BackgroundTask.h"

#include "hub/HubCall.h"

#include <utility>

BackgroundTask::BackgroundTask(QObject* parent) : QObject(parent) {}

void BackgroundTask::cancel()
{
    if (cancelled)
        return;
    cancelled = true;
    callsAlive = 0;
    const QList<QPointer<HubCall>> running = std::exchange(calls, {});
    for (const QPointer<HubCall>& call : running) {
        if (call)
            call->cancel();
    }
    deleteLater();
}

void BackgroundTask::track(HubCall* call)
{
    if (cancelled) {
        call->cancel();
        return;
    }
    calls.append(call);
    ++callsAlive;
    // Calls release themselves after reporting; a follow-up call started from a report is tracked
    // before the reporting call is gone, so the task lives until its last call has finished.
    connect(call, &QObject::destroyed, this, &BackgroundTask::callGone);
}

void BackgroundTask::callGone()
{
    --callsAlive;
    if (callsAlive == 0 && !cancelled)
        deleteLater();
}
