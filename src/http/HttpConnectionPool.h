#pragma once

#include "http/HttpConnection.h"
#include "http/ReceiveBuffers.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

// The open connections the requests of one user share (the file transfers, the hub calls): a
// connection whose answer ended in full waits here, for a while, for the next request to the same
// origin, so that a repository of many small files costs one connection set-up (and one TLS
// handshake) per connection, not per file. Lives on the thread that made it, as do its connections.
class HttpConnectionPool : public QObject {
    Q_OBJECT
public:
    explicit HttpConnectionPool(QObject* parent = nullptr);

    // An idle connection to origin, else a new one; it is now owner's child.
    HttpConnection* take(const HttpOrigin& origin, QObject* owner);
    // A new connection to origin, even when an idle one is waiting; it is now owner's child.
    HttpConnection* open(const HttpOrigin& origin, QObject* owner);
    // Keeps connection for the next take() if it is idle; closes it otherwise.
    void giveBack(HttpConnection* connection);

private:
    struct Waiting {
        HttpConnection* connection;
        QDeadlineTimer closeAt;
    };

    void forget(HttpConnection* connection);
    void closeExpired();

    const std::shared_ptr<ReceiveBuffers> buffers = std::make_shared<ReceiveBuffers>();
    QList<Waiting> idle;   // the oldest first
    QTimer sweep;
};
