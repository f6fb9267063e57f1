#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

// One posted notification: a name, the object that posted it (may be null) and its user info.
struct Notification {
    QString name;
    QObject* sender = nullptr;
    QVariantMap userInfo;
};

// The process-wide notification centre. Posting is synchronous: every observer of the name is called
// before post() returns, on the posting thread (the main thread in this program). Observers register
// with a context object; when the context is destroyed the observation ends by itself, so an observer
// never has to unregister and is never called after its death.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    void post(const QString& name, QObject* sender, const QVariantMap& userInfo);
    void addObserver(const QString& name, QObject* context, Handler handler);
    // Ends every observation registered with this context (for an observer that stops early).
    void removeObserver(QObject* context);

private:
    struct Observation {
        QString name;
        QPointer<QObject> context;
        Handler handler;
        quint64 id = 0;
    };
    std::vector<Observation> observations;
    quint64 nextID = 1;
};
