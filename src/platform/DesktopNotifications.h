#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// Desktop notifications through the freedesktop notification server (org.freedesktop.Notifications)
// on a D-Bus connection, the session bus unless told otherwise.
//
// notify() returns at once: the call to the server is asynchronous and nothing ever waits for its
// answer, so a missing, slow or broken server can neither block nor stop the application. When the
// server cannot be reached (no bus, no server, an error or no answer within callTimeoutMs) the
// notification is handed back through undelivered, once, for the owner to say it another way. A click
// on a notification (the server's "default" action) reports its key through activated. Main thread.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static constexpr int callTimeoutMs = 5000;

    explicit DesktopNotifications(QObject* parent = nullptr);
    explicit DesktopNotifications(const QDBusConnection& bus, QObject* parent = nullptr);

    // Asks the server to show `summary` and `body`; a click on it reports `key`.
    void notify(const QString& summary, const QString& body, const QString& key);

Q_SIGNALS:
    void activated(const QString& key);
    void undelivered(const QString& summary, const QString& body, const QString& key);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    void answered(QDBusPendingCallWatcher* watcher, const QString& summary, const QString& body, const QString& key);

    QDBusConnection bus;
    // The key of each notification the server shows, by the id it gave.
    QHash<uint, QString> keysByID;
};
