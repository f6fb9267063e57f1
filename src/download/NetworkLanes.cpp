/*
 * Creates a fixed set of network sessions, owned as children, and picks one for each request by
 * counting the replies it still holds. No separate counter is kept, so a finished reply weighs on
 * its session until it is deleted.
 */
#include "download/NetworkLanes.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

constexpr int laneCount = 2;

}   // namespace

NetworkLanes::NetworkLanes(QObject* parent) : QObject(parent)
{
    for (int index = 0; index < laneCount; ++index) {
        auto* lane = new QNetworkAccessManager(this);
        lane->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        lanes.append(lane);
    }
}

QNetworkAccessManager& NetworkLanes::leastBusy()
{
    // A session's replies are its children until they are deleted.
    QNetworkAccessManager* chosen = lanes.first();
    qsizetype fewest = -1;
    for (QNetworkAccessManager* lane : std::as_const(lanes)) {
        const qsizetype busy = lane->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly).size();
        // The first session always sets the mark; on a tie the earlier one stays chosen.
        if (fewest < 0 || busy < fewest) {
            fewest = busy;
            chosen = lane;
        }
    }
    return *chosen;
}
