/*
 * Gives a test its own D-Bus daemon and a notification service on it that the test can inspect and
 * drive. The bus is configured and launched in the constructor, which leaves either an address or
 * an error text; connections are then opened by name and closed again before the daemon is
 * stopped. The service claims its object and name on one such connection, stores what Notify
 * receives, and sends signals back over the same connection.
 */
#include "support/NotificationBus.h"

#include <QDBusMessage>
#include <QFile>

namespace {

const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");

}   // namespace

PrivateBus::PrivateBus()
{
    if (!folder.isValid()) {
        startError = QStringLiteral("no temporary folder");
        return;
    }
    const QString configPath = folder.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        startError = config.errorString();
        return;
    }
    // The %1 becomes the temporary folder, so the daemon puts its socket there. The open policy
    // lets a test connection claim names such as the notification service.
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig>\n"
                                "  <type>session</type>\n"
                                "  <listen>unix:dir=%1</listen>\n"
                                "  <auth>EXTERNAL</auth>\n"
                                "  <policy context=\"default\">\n"
                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                "    <allow eavesdrop=\"true\"/>\n"
                                "    <allow own=\"*\"/>\n"
                                "  </policy>\n"
                                "</busconfig>\n")
                     .arg(folder.path())
                     .toUtf8());
    // Closing flushes the text to disk before the daemon reads it.
    config.close();
    // Without forking, the daemon stays the direct child that the destructor can terminate; its
    // address goes to descriptor 1, the standard output read below.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                 QStringLiteral("--config-file=") + configPath});
    if (!daemon.waitForStarted(5000)) {
        startError = QStringLiteral("dbus-daemon did not start: ") + daemon.errorString();
        return;
    }
    // Waits for a whole line, since the address may arrive in pieces; a timeout or an early exit
    // ends the loop and leaves the address empty.
    while (!daemon.canReadLine() && daemon.waitForReadyRead(5000)) {
    }
    busAddress = QString::fromUtf8(daemon.readLine()).trimmed();
    if (busAddress.isEmpty())
        startError =
            QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(daemon.readAllStandardError());
}

PrivateBus::~PrivateBus()
{
    for (const QString& name : connectionNames)
        QDBusConnection::disconnectFromBus(name);
    if (daemon.state() != QProcess::NotRunning) {
        daemon.terminate();
        if (!daemon.waitForFinished(3000))
            daemon.kill();
        daemon.waitForFinished(3000);
    }
}

QDBusConnection PrivateBus::connect(const QString& connectionName) const
{
    // Remembered for the destructor. Names must differ, because Qt returns the existing connection
    // for a name already in use.
    connectionNames.append(connectionName);
    return QDBusConnection::connectToBus(busAddress, connectionName);
}

NotificationServer::NotificationServer(const QDBusConnection& bus) : connection(bus)
{
    // The object goes first, so that whoever sees the name appear can already call it.
    registered = connection.registerObject(notificationPath, this, QDBusConnection::ExportAllSlots) &&
                 connection.registerService(notificationService);
}

NotificationServer::~NotificationServer()
{
    connection.unregisterService(notificationService);
    connection.unregisterObject(notificationPath);
}

uint NotificationServer::Notify(const QString& appName, uint, const QString& appIcon, const QString& summary,
                                const QString& body, const QStringList& actions, const QVariantMap& hints, int)
{
    // The replaced id is ignored: a replacement also gets a fresh id and its own record.
    const uint id = nextID++;
    shown.append(Shown{id, appName, appIcon, summary, body, actions, hints});
    return id;
}

QStringList NotificationServer::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

void NotificationServer::CloseNotification(uint id)
{
    QDBusMessage closed =
        QDBusMessage::createSignal(notificationPath, notificationService, QStringLiteral("NotificationClosed"));
    // Reason 3 in the notification specification means closed by a CloseNotification call.
    closed << id << uint(3);
    connection.send(closed);
}

void NotificationServer::invokeAction(uint id, const QString& action)
{
    QDBusMessage invoked =
        QDBusMessage::createSignal(notificationPath, notificationService, QStringLiteral("ActionInvoked"));
    invoked << id << action;
    connection.send(invoked);
}
