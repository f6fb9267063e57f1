#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    // Writes a lock file as QLockFile does when a process takes it: its PID, the program's name and
    // the host, one a line.
    static void writeLockFile(const QString& path, qint64 pid, const QString& program)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() +
                   '\n');
    }

    // Asks the holder of the lock in `folder` to open its panel, as a later start does; true once the
    // asking side is done.
    static bool askAsALaterStart(SingleInstance& later)
    {
        bool done = false;
        later.askFirstToOpenPanel([&done] { done = true; });
        return QTest::qWaitFor([&done] { return done; });
    }

private Q_SLOTS:
    void aLaterStartFindsTheLockHeldAndReachesTheFirst()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        int requests = 0;
        auto first = std::make_unique<SingleInstance>(folder.path());
        connect(first.get(), &SingleInstance::openPanelRequested, this, [&requests] { ++requests; });
        QVERIFY(first->claim());
        QVERIFY(QFileInfo::exists(first->lockFilePath()));

        SingleInstance later(folder.path());
        QVERIFY(!later.claim());
        QVERIFY(askAsALaterStart(later));
        QTRY_COMPARE(requests, 1);

        // Each later start is one request, however many come.
        SingleInstance another(folder.path());
        QVERIFY(!another.claim());
        QVERIFY(askAsALaterStart(another));
        QTRY_COMPARE(requests, 2);

        // The socket is the user's alone.
        QCOMPARE(QFileInfo(first->socketPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                                 QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        // Once the first one ends, the next start is the one that runs.
        first.reset();
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("larkspan.lock"))));
        SingleInstance next(folder.path());
        QVERIFY(next.claim());
    }

    void aLaterStartEndsWhenNobodyListens()
    {
        // The first one holds the lock but is not listening yet (or listens under another name).
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QLockFile held(folder.filePath(QStringLiteral("larkspan.lock")));
        QVERIFY(held.tryLock(0));
        SingleInstance later(folder.path());
        QVERIFY(!later.claim());
        bool done = false;
        later.askFirstToOpenPanel([&done] { done = true; });
        QVERIFY(!done);   // from the event loop, never inside the call
        QTRY_VERIFY(done);
    }

    void aLockLeftByAProcessThatIsGoneIsTakenOver_data()
    {
        QTest::addColumn<bool>("pidStillRuns");
        QTest::addColumn<bool>("socketLeftBehind");
        QTest::newRow("its process has ended") << false << false;
        QTest::newRow("its process has ended, its socket file stayed") << false << true;
        // After a crash and a reboot the PID may name a process of another program.
        QTest::newRow("its PID now runs another program") << true << false;
    }

    void aLockLeftByAProcessThatIsGoneIsTakenOver()
    {
        QFETCH(bool, pidStillRuns);
        QFETCH(bool, socketLeftBehind);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());

        QProcess other;
        other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(other.waitForStarted());
        const qint64 pid = other.processId();
        QVERIFY(pid > 0);
        if (!pidStillRuns) {
            other.kill();
            QVERIFY(other.waitForFinished());
        }
        // The lock names this test's own program, as a crashed Larkspan's names Larkspan.
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QString lockPath = folder.filePath(QStringLiteral("larkspan.lock"));
        writeLockFile(lockPath, pid, program);
        if (socketLeftBehind) {
            QFile stray(folder.filePath(QStringLiteral("larkspan.socket")));
            QVERIFY(stray.open(QIODevice::WriteOnly));
        }

        int requests = 0;
        SingleInstance restarted(folder.path());
        connect(&restarted, &SingleInstance::openPanelRequested, this, [&requests] { ++requests; });
        QVERIFY(restarted.claim());
        // The lock now names this process, and later starts reach it.
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
        SingleInstance later(folder.path());
        QVERIFY(!later.claim());
        QVERIFY(askAsALaterStart(later));
        QTRY_COMPARE(requests, 1);

        if (pidStillRuns) {
            other.kill();
            other.waitForFinished();
        }
    }

    void aLockHeldByALiveProcessOfOursIsNotTakenOver()
    {
        // The same program, still running: the lock is held even if nothing refreshed it for days.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString lockPath = folder.filePath(QStringLiteral("larkspan.lock"));
        writeLockFile(lockPath, QCoreApplication::applicationPid(),
                      QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTimeUtc().addDays(-30), QFileDevice::FileModificationTime));
        lock.close();
        SingleInstance later(folder.path());
        QVERIFY(!later.claim());
    }

    // A lock folder that is not the user's own private folder could hand the lock to someone else:
    // the start refuses and says why.
    void aFolderOpenToOthersIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("mode 0755") << "open";
        QTest::newRow("mode 0770") << "group";
        QTest::newRow("link to a private folder") << "link";
    }
    void aFolderOpenToOthersIsRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        const QString folder = parent.filePath(QStringLiteral("runtime"));
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(parent.path(), folder));
        } else {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), kind == QLatin1String("open") ? 0755 : 0770) == 0);
        }
        SingleInstance refused(folder);
        QVERIFY(!refused.claim());
        QVERIFY2(refused.refusal().contains(folder), qPrintable(refused.refusal()));
        QVERIFY(refused.refusal().contains(QStringLiteral("0700")));
        QVERIFY(!QFileInfo::exists(parent.filePath(QStringLiteral("larkspan.lock"))));
    }

    // Two processes never hold the state folder at once, even with lock files in different folders
    // (another XDG_RUNTIME_DIR, a lock file removed): the flock on the folder itself decides.
    void theGuardedFolderIsHeldByOneAtATime()
    {
        QTemporaryDir runtimeA;
        QTemporaryDir runtimeB;
        QTemporaryDir state;
        QVERIFY(runtimeA.isValid() && runtimeB.isValid() && state.isValid());
        const QString guarded = state.filePath(QStringLiteral("larkspan/downloads"));
        auto first = std::make_unique<SingleInstance>(runtimeA.path(), guarded);
        QVERIFY(first->claim());
        QVERIFY(QFileInfo(guarded).isDir());
        SingleInstance elsewhere(runtimeB.path(), guarded);
        QVERIFY(!elsewhere.claim());
        QVERIFY(elsewhere.refusal().isEmpty());
        // Another process of the same program, as a second start really is.
        QProcess other;
        other.setProgram(QStringLiteral("flock"));
        other.setArguments({QStringLiteral("-n"), guarded, QStringLiteral("true")});
        other.start();
        if (other.waitForFinished() && other.exitStatus() == QProcess::NormalExit)
            QCOMPARE(other.exitCode(), 1);
        first.reset();
        SingleInstance next(runtimeB.path(), guarded);
        QVERIFY(next.claim());
    }

    void withoutAPlaceForTheLockItStillRuns()
    {
        SingleInstance unguarded(QStringLiteral("/nonexistent/larkspan-test"));
        QVERIFY(unguarded.claim());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
