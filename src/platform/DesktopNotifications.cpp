/*
 * Sends notifications with an asynchronous D-Bus call and matches the server's later signals to
 * the caller's keys. notify() keeps the texts and key in its reply handler; answered() then either
 * files the key under the id the server returned or emits undelivered. The two signal slots work
 * by that id: a click emits activated and leaves the entry in place, a close drops it.
 */
#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString defaultAction = QStringLiteral("default");

}   // namespace

DesktopNotifications::DesktopNotifications(QObject* parent)
    : DesktopNotifications(QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifications::DesktopNotifications(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), bus(connection)
{
    // Without a bus there is nothing to subscribe to; notify() makes the same check for itself.
    if (!bus.isConnected())
        return;
    // Only the server that owns the well-known name is heard.
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifications::notify(const QString& summary, const QString& body, const QString& key)
{
    if (!bus.isConnected()) {
        // Queued, so the owner never hears of it inside its own call.
        QMetaObject::invokeMethod(
            this, [this, summary, body, key] { Q_EMIT undelivered(summary, body, key); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("larkspan")}};
    // app_name, replaces_id, app_icon, summary, body, actions (key, label pairs), hints, expire_timeout
    // (-1: the server's default).
    call << QStringLiteral("Larkspan") << uint(0) << QStringLiteral("larkspan") << summary << body
         << QStringList{defaultAction, QStringLiteral("Show")} << hints << int(-1);
    // Parented to this object, so a call still pending at destruction is dropped with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body, key](QDBusPendingCallWatcher* finished) { answered(finished, summary, body, key); });
}

void DesktopNotifications::answered(QDBusPendingCallWatcher* watcher, const QString& summary, const QString& body,
                                    const QString& key)
{
    // Deferred, because this runs inside the watcher's own finished signal.
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    // Also true after a timeout or when the reply doesn't carry a uint.
    if (reply.isError()) {
        Q_EMIT undelivered(summary, body, key);
        return;
    }
    keysByID.insert(reply.value(), key);
}

void DesktopNotifications::actionInvoked(uint id, const QString& action)
{
    // The server's signals can concern other programs' notifications, so an unknown id is ignored.
    const auto found = keysByID.constFind(id);
    if (found == keysByID.constEnd() || action != defaultAction)
        return;
    // Copied, since a slot that runs an event loop could let notificationClosed() remove the
    // entry.
    const QString key = *found;
    Q_EMIT activated(key);
}

void DesktopNotifications::notificationClosed(uint id, uint)
{
    keysByID.remove(id);
}
