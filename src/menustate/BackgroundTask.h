#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class HubCall;

// The handle of one piece of background work of the menu (a hub search, or an enrichment with its
// concurrent lookups). Cancelling it cancels every hub call it tracks, so none of them reports
// afterwards, and releases the task; continuations hold it weakly and ask isStopped() before they
// write anything. A task that tracked calls releases itself once all of them are gone. Main thread.
class BackgroundTask : public QObject {
    Q_OBJECT
public:
    explicit BackgroundTask(QObject* parent = nullptr);

    void cancel();
    bool isCancelled() const { return cancelled; }

    // Cancels call together with this task (at once when the task is already cancelled).
    void track(HubCall* call);

    // Whether the task is gone or cancelled.
    static bool isStopped(const QPointer<BackgroundTask>& task) { return !task || task->isCancelled(); }

private:
    void callGone();

    QList<QPointer<HubCall>> calls;
    int callsAlive = 0;
    bool cancelled = false;
};
