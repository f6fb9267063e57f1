#include "http/HttpConnectionPool.h"

namespace {

// As many as the transfers may keep busy at once; servers close theirs after a minute or more.
constexpr int largestIdleCount = 8;
constexpr int keepIdleMs = 30 * 1000;

}   // namespace

HttpConnectionPool::HttpConnectionPool(QObject* parent) : QObject(parent)
{
    sweep.setInterval(keepIdleMs / 4);
    connect(&sweep, &QTimer::timeout, this, &HttpConnectionPool::closeExpired);
}

HttpConnection* HttpConnectionPool::take(const HttpOrigin& origin, QObject* owner)
{
    for (qsizetype index = idle.size() - 1; index >= 0; --index) {
        HttpConnection* connection = idle.at(index).connection;
        if (!(connection->origin() == origin) || !connection->isIdle())
            continue;
        idle.removeAt(index);
        disconnect(connection, nullptr, this, nullptr);
        connection->setParent(owner);
        return connection;
    }
    return open(origin, owner);
}

HttpConnection* HttpConnectionPool::open(const HttpOrigin& origin, QObject* owner)
{
    return new HttpConnection(origin, buffers, owner);
}

void HttpConnectionPool::giveBack(HttpConnection* connection)
{
    if (!connection->isIdle()) {
        connection->abort();
        connection->deleteLater();
        return;
    }
    connection->setParent(this);
    idle.append({connection, QDeadlineTimer(keepIdleMs)});
    connect(connection, &HttpConnection::closedWhileIdle, this, [this, connection] { forget(connection); });
    if (idle.size() > largestIdleCount)
        forget(idle.first().connection);
    if (!sweep.isActive())
        sweep.start();
}

void HttpConnectionPool::forget(HttpConnection* connection)
{
    const qsizetype removed =
        idle.removeIf([connection](const Waiting& waiting) { return waiting.connection == connection; });
    if (removed == 0)
        return;
    connection->abort();
    connection->deleteLater();
    if (idle.isEmpty())
        sweep.stop();
}

void HttpConnectionPool::closeExpired()
{
    while (!idle.isEmpty() && idle.first().closeAt.hasExpired())
        forget(idle.first().connection);
}
