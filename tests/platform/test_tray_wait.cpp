#include "platform/TrayWait.h"

#include "support/NotificationBus.h"

#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

// Waiting for a tray that comes up late: the StatusNotifierWatcher's name on a private session bus.
class TrayWaitTest : public QObject {
    Q_OBJECT

private:
    static TrayWait::Options watching(const QDBusConnection& bus, int patience)
    {
        TrayWait::Options options;
        options.patience = patience;
        // Polling alone would take a minute: the name's arrival is what must be heard.
        options.pollInterval = 60000;
        options.isAvailable = [bus] {
            return bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
        };
        return options;
    }

private Q_SLOTS:
    void aWatcherThatStartsLateIsTakenAtOnce()
    {
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        const QDBusConnection app = bus.connect(QStringLiteral("app"));
        TrayWait wait(app, watching(app, 60000));
        QSignalSpy available(&wait, &TrayWait::available);
        QSignalSpy overdue(&wait, &TrayWait::overdue);
        wait.start();
        QTest::qWait(300);
        QCOMPARE(available.size(), 0);
        QVERIFY(wait.isWaiting());

        QDBusConnection panel = bus.connect(QStringLiteral("panel"));
        QVERIFY(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        QTRY_COMPARE_WITH_TIMEOUT(available.size(), 1, 3000);
        QVERIFY(!wait.isWaiting());
        QCOMPARE(overdue.size(), 0);
    }

    void noTrayIsToldOnceAndStillWaitedFor()
    {
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        const QDBusConnection app = bus.connect(QStringLiteral("app"));
        TrayWait::Options options = watching(app, 200);
        options.pollInterval = 20;
        TrayWait wait(app, options);
        QSignalSpy available(&wait, &TrayWait::available);
        QSignalSpy overdue(&wait, &TrayWait::overdue);
        wait.start();
        QTRY_COMPARE(overdue.size(), 1);
        QTest::qWait(200);
        QCOMPARE(overdue.size(), 1);
        QCOMPARE(available.size(), 0);

        QDBusConnection panel = bus.connect(QStringLiteral("panel"));
        QVERIFY(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        QTRY_COMPARE(available.size(), 1);
    }

    void aTrayThatIsThereIsTakenWithoutWaiting()
    {
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        QDBusConnection panel = bus.connect(QStringLiteral("panel"));
        QVERIFY(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        const QDBusConnection app = bus.connect(QStringLiteral("app"));
        TrayWait wait(app, watching(app, 60000));
        QSignalSpy available(&wait, &TrayWait::available);
        wait.start();
        QTRY_COMPARE_WITH_TIMEOUT(available.size(), 1, 1000);
    }
};

QTEST_GUILESS_MAIN(TrayWaitTest)
#include "test_tray_wait.moc"
