// Deleting a local model: the confirmation, the move to the Trash and the failure alert, through the
// real alerts and the real Trash of a private home.

#include "catalogue/ParsedModel.h"
#include "menu/ModelTrashFlow.h"
#include "views/ModelMenuItemView.h"

#include "support/ShownAlerts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace alerts;

// Drives confirmAndTrashModel end to end: each case builds a model folder in a temporary store,
// starts the flow, clicks real buttons in the message boxes and then checks the disk. The data
// rows pair the state of the folder and the button pressed with the expected result. Both tests
// rely on the event loop, since the question appears only after the call has returned. The Trash
// they look at lies under the home directory, which main redirects to a temporary one before the
// application object exists.
class TestModelTrash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trashFlow_data()
    {
        // The answer column is a position among the confirmation's buttons from left to right: 0
        // presses Move to Trash, 1 presses Cancel.
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<int>("answer");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("expectGone");
        QTest::addColumn<bool>("expectFailureAlert");
        // 4,340,000,000 does not fit in 32 bits, so this row also needs the size to stay a qint64
        // all the way to the alert text.
        QTest::newRow("confirmed") << true << 0 << qint64(4'340'000'000) << true << false;
        QTest::newRow("cancelled") << true << 1 << qint64(4'340'000'000) << false << false;
        QTest::newRow("zero size, confirmed") << true << 0 << qint64(0) << true << false;
        // expectGone has no effect in this row, because the failure branch returns before it is
        // read.
        QTest::newRow("already gone") << false << 0 << qint64(10) << false << true;
    }
    void trashFlow()
    {
        QFETCH(bool, folderExists);
        QFETCH(int, answer);
        QFETCH(qint64, bytes);
        QFETCH(bool, expectGone);
        QFETCH(bool, expectFailureAlert);

        const QString trash = QDir::homePath() + QStringLiteral("/.local/share/Trash");
        // The rows share one home and one folder name, so a model left by an earlier row could
        // satisfy the check under files/ without any new move. A Trash that does not exist yet
        // also counts as removed.
        QVERIFY(QDir(trash).removeRecursively());
        QTemporaryDir store;
        const QString folder = store.filePath(QStringLiteral("acme/Corvid-8B-GGUF"));
        if (folderExists) {
            QVERIFY(QDir().mkpath(folder));
            QFile file(folder + QStringLiteral("/model.gguf"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const ParsedModel model(QStringLiteral("acme"), QStringLiteral("Corvid-8B-GGUF"), folder, Source::lmStudio);

        confirmAndTrashModel(model, bytes, QCoreApplication::instance());
        QVERIFY(!openAlert());   // asked on the next turn of the event loop, never inside the call

        QMessageBox* confirm = nullptr;
        // The macro evaluates its condition repeatedly while events run, so the assignment inside
        // it keeps the alert from the successful try.
        QTRY_VERIFY((confirm = openAlert()) != nullptr);
        QCOMPARE(confirm->icon(), QMessageBox::Warning);
        QCOMPARE(confirm->text(), QStringLiteral("Delete “") + model.displayName() + QStringLiteral("”?"));
        QCOMPARE(informativeTextOf(confirm),
                 ModelMenuItemView::sizeString(bytes) + QStringLiteral(" will be moved to the Trash.\n\n") + folder);
        QCOMPARE(buttonTitles(confirm), QStringList({QStringLiteral("Move to Trash"), QStringLiteral("Cancel")}));
        // The guard turns null once the box is destroyed. Waiting for that means a later
        // openAlert() cannot pick up the confirmation again.
        const QPointer<QMessageBox> confirmGuard(confirm);
        QTest::mouseClick(buttonsLeftToRight(confirm).at(answer), Qt::LeftButton);
        QTRY_VERIFY(confirmGuard.isNull());

        if (expectFailureAlert) {
            QMessageBox* failure = nullptr;
            QTRY_VERIFY((failure = openAlert()) != nullptr);
            QCOMPARE(failure->icon(), QMessageBox::Critical);
            QCOMPARE(failure->text(), QStringLiteral("Couldn't delete “") + model.displayName() + QStringLiteral("”"));
            QVERIFY(!failure->informativeText().isEmpty());
            QCOMPARE(buttonTitles(failure), QStringList({QStringLiteral("OK")}));
            const QPointer<QMessageBox> failureGuard(failure);
            QTest::mouseClick(buttonsLeftToRight(failure).first(), Qt::LeftButton);
            QTRY_VERIFY(failureGuard.isNull());
            return;
        }
        if (expectGone) {
            QTRY_VERIFY(!QFileInfo::exists(folder));
            QTRY_VERIFY(QFileInfo::exists(trash + QStringLiteral("/files/Corvid-8B-GGUF/model.gguf")));
        } else {
            // Something that must not happen cannot be polled for, so the flow gets a fixed 50 ms
            // to act before the folder is checked.
            QTest::qWait(50);
            QVERIFY(QFileInfo::exists(folder));
        }
        // No second alert.
        QTest::qWait(50);
        QVERIFY(!openAlert());
    }

    // The flow belongs to its context: once that is gone, no alert is shown and nothing is moved.
    void contextGoneBeforeTheQuestionEndsTheFlow()
    {
        QTemporaryDir store;
        const QString folder = store.filePath(QStringLiteral("acme/Corvid-8B-GGUF"));
        QVERIFY(QDir().mkpath(folder));
        const ParsedModel model(QStringLiteral("acme"), QStringLiteral("Corvid-8B-GGUF"), folder, Source::lmStudio);
        auto context = std::make_unique<QObject>();
        confirmAndTrashModel(model, 10, context.get());
        // No events run between the call and this reset, so the context dies while the question is
        // still pending.
        context.reset();
        QTest::qWait(50);
        QVERIFY(!openAlert());
        QVERIFY(QFileInfo::exists(folder));
    }
};

int main(int argc, char** argv)
{
    // A private home: the Trash of the delete flow lives in it.
    QTemporaryDir home;
    // Both variables are settled before anything asks for the home directory. With XDG_DATA_HOME
    // unset, the data directory falls back to .local/share under HOME, which is the path trashFlow
    // builds.
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_DATA_HOME");
    QApplication app(argc, argv);
    TestModelTrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_model_trash.moc"
