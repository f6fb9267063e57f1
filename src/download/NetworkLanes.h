#pragma once

// Internal to the download library.

#include <QList>
#include <QObject>

class QNetworkAccessManager;

// The network sessions the file transfers share. Qt opens at most six connections to one host per
// session and queues further requests, so the eight connections a large file may use are spread
// over two sessions: each request goes to the one with fewer requests in flight. Main thread only.
class NetworkLanes : public QObject {
    Q_OBJECT
public:
    explicit NetworkLanes(QObject* parent = nullptr);

    QNetworkAccessManager& leastBusy();

private:
    QList<QNetworkAccessManager*> lanes;
};
