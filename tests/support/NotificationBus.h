#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// A private D-Bus daemon for one test, so notifications never reach the user's desktop and a test
// decides whether a notification server is there at all. It activates no services: a name is owned
// only when a test registers it.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start (then error() says why).
    QString address() const { return busAddress; }
    QString error() const { return startError; }
    // A new connection to the bus under its own connection name.
    QDBusConnection connect(const QString& connectionName) const;

private:
    QTemporaryDir folder;
    QProcess daemon;
    QString busAddress;
    QString startError;
    mutable QStringList connectionNames;
};

// A stand-in notification server: owns org.freedesktop.Notifications on the connection it is given,
// records each Notify and answers it with a new id; a test plays the user's click with invokeAction.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id = 0;
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit NotificationServer(const QDBusConnection& bus);
    ~NotificationServer() override;
    bool isRegistered() const { return registered; }

    QList<Shown> shown;

    // Sends ActionInvoked(id, action), as a server does when the user clicks the notification.
    void invokeAction(uint id, const QString& action);

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesID, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private:
    QDBusConnection connection;
    bool registered = false;
    uint nextID = 1;
};
