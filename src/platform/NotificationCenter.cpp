#include "platform/NotificationCenter.h"

#include <algorithm>

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::post(const QString& name, QObject* sender, const QVariantMap& userInfo)
{
    // Observers may add or remove observations while being called: walk a snapshot of the ids and
    // look each one up again before calling it.
    std::vector<quint64> ids;
    for (const auto& observation : observations) {
        if (observation.name == name)
            ids.push_back(observation.id);
    }
    const Notification notification{name, sender, userInfo};
    for (const quint64 id : ids) {
        const auto it = std::find_if(observations.begin(), observations.end(),
                                     [id](const Observation& observation) { return observation.id == id; });
        if (it == observations.end() || it->context.isNull())
            continue;
        const Handler handler = it->handler;   // a copy: the observation may go away during the call
        handler(notification);
    }
    std::erase_if(observations, [](const Observation& observation) { return observation.context.isNull(); });
}

void NotificationCenter::addObserver(const QString& name, QObject* context, Handler handler)
{
    std::erase_if(observations, [](const Observation& observation) { return observation.context.isNull(); });
    observations.push_back(Observation{name, QPointer<QObject>(context), std::move(handler), nextID++});
}

void NotificationCenter::removeObserver(QObject* context)
{
    std::erase_if(observations, [context](const Observation& observation) {
        return observation.context.isNull() || observation.context.data() == context;
    });
}
