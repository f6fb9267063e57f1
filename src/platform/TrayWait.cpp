#include "platform/TrayWait.h"

#include <QDBusServiceWatcher>
#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

}   // namespace

TrayWait::TrayWait(const QDBusConnection& bus, Options options_, QObject* parent)
    : QObject(parent), connection(bus), options(std::move(options_)), poll(new QTimer(this))
{
    poll->setInterval(options.pollInterval);
    connect(poll, &QTimer::timeout, this, &TrayWait::check);
}

TrayWait::~TrayWait() = default;

bool TrayWait::isWaiting() const
{
    return poll->isActive();
}

void TrayWait::start()
{
    if (done || poll->isActive())
        return;
    if (connection.isConnected()) {
        watcher = new QDBusServiceWatcher(watcherService, connection, QDBusServiceWatcher::WatchForRegistration, this);
        // The watcher's host may register itself a moment after its name: look again shortly after too.
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            check();
            QTimer::singleShot(100, this, &TrayWait::check);
        });
    }
    clock.start();
    poll->start();
    QMetaObject::invokeMethod(this, &TrayWait::check, Qt::QueuedConnection);
}

void TrayWait::check()
{
    if (done)
        return;
    if (options.isAvailable && options.isAvailable()) {
        done = true;
        poll->stop();
        delete watcher;
        watcher = nullptr;
        Q_EMIT available();
        return;
    }
    if (!told && clock.elapsed() >= options.patience) {
        told = true;
        Q_EMIT overdue();
    }
}
