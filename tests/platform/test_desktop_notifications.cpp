/*
 * Runs DesktopNotifications against a private D-Bus, so the desktop's real notification service is
 * not involved. The first test puts a fake server on that bus and follows a notification out to
 * the server and a click back to its key. The second removes the server or the bus and expects the
 * same notification back through undelivered. Calls and signals travel asynchronously, so results
 * are awaited with QTRY_COMPARE, and short waits afterwards catch reports that should not come.
 */
#include "platform/DesktopNotifications.h"
#include "support/NotificationBus.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

class DesktopNotificationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theServerShowsItAndAClickReportsItsKey()
    {
        // Declared first so that it is destroyed last, after the server and the client that use
        // its connections.
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        // The server has to be registered before the first notify, or the client would find nobody
        // to deliver to. It gets its own connection, so messages really cross the bus.
        NotificationServer server(bus.connect(QStringLiteral("server")));
        QVERIFY(server.isRegistered());
        DesktopNotifications notifications(bus.connect(QStringLiteral("client")));
        QSignalSpy activated(&notifications, &DesktopNotifications::activated);
        QSignalSpy undelivered(&notifications, &DesktopNotifications::undelivered);

        notifications.notify(QStringLiteral("Downloaded Plover 1B (Q8_0)"), QStringLiteral("body"),
                             QStringLiteral("acme/Plover-1B-GGUF"));
        notifications.notify(QStringLiteral("second"), QString(), QStringLiteral("acme/other"));
        // notify returns before the server has seen the call, so the test waits for both. They
        // arrive in the order sent, which makes index 0 the first one.
        QTRY_COMPARE(server.shown.size(), 2);
        const NotificationServer::Shown first = server.shown.at(0);
        QCOMPARE(first.appName, QStringLiteral("Larkspan"));
        QCOMPARE(first.summary, QStringLiteral("Downloaded Plover 1B (Q8_0)"));
        QCOMPARE(first.body, QStringLiteral("body"));
        // A click anywhere on the notification is the "default" action; its label follows the key.
        QVERIFY(first.actions.size() == 2 && first.actions.at(0) == QStringLiteral("default"));
        QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("larkspan"));

        // Another action, or an id this client never got, reports nothing.
        server.invokeAction(first.id, QStringLiteral("other"));
        server.invokeAction(999, QStringLiteral("default"));
        // The valid click is sent last on purpose. Signals from one sender arrive in order, so
        // once it is reported the two before it have been handled, and a count of 1 shows they
        // were ignored.
        server.invokeAction(first.id, QStringLiteral("default"));
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("acme/Plover-1B-GGUF"));
        // Closed by the server: a late action for it is no longer this notification's.
        server.CloseNotification(server.shown.at(1).id);
        server.invokeAction(server.shown.at(1).id, QStringLiteral("default"));
        // Again a valid click after one that must be ignored. It also shows that a notification
        // still open can be clicked more than once.
        server.invokeAction(first.id, QStringLiteral("default"));
        QTRY_COMPARE(activated.size(), 2);
        QTest::qWait(50);
        QCOMPARE(activated.size(), 2);
        QCOMPARE(activated.at(1).at(0).toString(), QStringLiteral("acme/Plover-1B-GGUF"));
        QVERIFY(undelivered.isEmpty());
    }

    void withoutAServerItIsHandedBack_data()
    {
        QTest::addColumn<bool>("busRuns");
        QTest::newRow("a bus without a notification server") << true;
        QTest::newRow("no bus at all") << false;
    }
    void withoutAServerItIsHandedBack()
    {
        QFETCH(bool, busRuns);
        PrivateBus bus;
        // The private bus is started in both rows, though the row without a bus does not connect
        // to it.
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        const QDBusConnection connection =
            busRuns ? bus.connect(QStringLiteral("client"))
                    : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/larkspan-bus"),
                                                    QStringLiteral("nobus"));
        // Makes sure the row has set up the situation it names before anything is concluded from
        // the outcome.
        QCOMPARE(connection.isConnected(), busRuns);
        DesktopNotifications notifications(connection);
        QSignalSpy undelivered(&notifications, &DesktopNotifications::undelivered);

        notifications.notify(QStringLiteral("Download of Plover 1B failed: gone"), QStringLiteral("b"),
                             QStringLiteral("acme/x"));
        // Never inside the call: the owner is not re-entered.
        QCOMPARE(undelivered.size(), 0);
        QTRY_COMPARE(undelivered.size(), 1);
        // The three arguments come back unchanged and in the order of notify, so the receiver can
        // present the message in another way.
        QCOMPARE(undelivered.at(0).at(0).toString(), QStringLiteral("Download of Plover 1B failed: gone"));
        QCOMPARE(undelivered.at(0).at(1).toString(), QStringLiteral("b"));
        QCOMPARE(undelivered.at(0).at(2).toString(), QStringLiteral("acme/x"));
        QTest::qWait(50);
        // One failed notification must be handed back once, even if more than one step of the
        // delivery fails.
        QCOMPARE(undelivered.size(), 1);
        // QtDBus keeps named connections for the whole process, so this one is removed by its
        // name.
        if (!busRuns)
            QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
    }
};

QTEST_GUILESS_MAIN(DesktopNotificationsTest)
#include "test_desktop_notifications.moc"
