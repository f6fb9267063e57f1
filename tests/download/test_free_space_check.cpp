/*
 * Checks whether a download is refused when the disk lacks room for it plus a margin, and which
 * folder is asked when the destination does not exist yet. The arithmetic and the wording are
 * tested with given numbers through freeSpaceShortage. The real disk is then asked through
 * freeSpaceShortageAt, below temporary folders that are removed afterwards. The search for the
 * closest existing folder has a table of its own.
 */
#include "download/FreeSpaceCheck.h"

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

class TestFreeSpaceCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shortage_data();
    void shortage();
    void onTheRealDisk_data();
    void onTheRealDisk();
    void nearestExistingFolder_data();
    void nearestExistingFolder();
};

void TestFreeSpaceCheck::shortage_data()
{
    QTest::addColumn<qint64>("needed");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<QString>("message");   // empty: it fits

    const QString fits;
    // Below 10 GB the margin is 100 MB; above it, 1% of the download.
    QTest::newRow("small download, room to spare") << qint64(5'000'000) << qint64(105'000'000) << fits;
    // One byte is missing from 5,000,000 + 100,000,000. The free space is rounded for display, so
    // the message says 105 MB although the exact count falls short of it.
    QTest::newRow("small download, one byte short of its margin")
        << qint64(5'000'000) << qint64(104'999'999)
        << "Not enough disk space: the download needs 5 MB (and 100 MB to spare), but only 105 MB is free.";
    // The download alone would fit, but 4.34 GB + 0.1 GB = 4.44 GB is more than the 4.4 GB free.
    QTest::newRow("fits, but not with the margin")
        << qint64(4'340'000'000) << qint64(4'400'000'000)
        << "Not enough disk space: the download needs 4.34 GB (and 100 MB to spare), but only 4.4 GB is free.";
    // 1% of 140 GB is 1.4 GB, so exactly 141.4 GB is enough: the limit itself still fits.
    QTest::newRow("large download: 1% margin") << qint64(140'000'000'000) << qint64(141'400'000'000) << fits;
    QTest::newRow("large download, short of 1%")
        << qint64(140'000'000'000) << qint64(141'300'000'000)
        << "Not enough disk space: the download needs 140 GB (and 1.4 GB to spare), but only 141.3 GB is free.";
    QTest::newRow("nothing free") << qint64(1'650'000'000) << qint64(0)
                                  << "Not enough disk space: the download needs 1.65 GB (and 100 MB to spare), but "
                                     "only 0 bytes is free.";
    // The margin applies even when nothing is needed, and exactly 100 MB meets it.
    QTest::newRow("nothing to download") << qint64(0) << qint64(100'000'000) << fits;
    // A sum past 64 bits must not wrap round into a small number that fits.
    QTest::newRow("count near the 64-bit limit")
        << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max() - 1
        << "Not enough disk space: the download needs 9223372.04 TB (and 92233.72 TB to spare), but only "
           "9223372.04 TB is free.";
}

void TestFreeSpaceCheck::shortage()
{
    QFETCH(qint64, needed);
    QFETCH(qint64, available);
    QFETCH(QString, message);

    // No shortage comes back as an empty optional, mapped here to the empty message the table uses
    // for "it fits".
    QCOMPARE(freeSpaceShortage(needed, available).value_or(QString()), message);
}

void TestFreeSpaceCheck::onTheRealDisk_data()
{
    QTest::addColumn<QString>("subfolder");   // below a temporary folder; may not exist

    QTest::newRow("existing folder") << QString();
    QTest::newRow("folder still to be created") << QStringLiteral("models--acme--Corvid-8B/blobs");
}

// The file system the destination lands on is asked: a size no disk holds is refused with both
// numbers, a tiny one passes.
void TestFreeSpaceCheck::onTheRealDisk()
{
    QFETCH(QString, subfolder);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString destination = subfolder.isEmpty() ? home.path() : home.filePath(subfolder);
    const QStorageInfo storage(home.path());
    // QStorageInfo reports -1 bytes for a volume it cannot query; stopping here keeps that from
    // looking like a failure of the check itself.
    QVERIFY(storage.isValid() && storage.bytesAvailable() >= 0);

    // 10^18 bytes are 1,000,000 TB in decimal units, the figure the message must contain.
    const qint64 exabyte = 1'000'000'000'000'000'000;
    const std::optional<QString> refused = freeSpaceShortageAt(destination, exabyte);
    QVERIFY(refused);
    QVERIFY2(refused->contains(QStringLiteral("needs 1000000 TB")), qPrintable(*refused));
    QVERIFY2(refused->contains(QStringLiteral(" is free.")), qPrintable(*refused));
    // Even one byte needs the 100 MB margin, so this passes only where the temporary folder's disk
    // has at least 100,000,001 bytes free.
    QCOMPARE(freeSpaceShortageAt(destination, 1), std::optional<QString>());
    QVERIFY(!QFileInfo::exists(destination) || subfolder.isEmpty());   // only looked, created nothing
}

void TestFreeSpaceCheck::nearestExistingFolder_data()
{
    QTest::addColumn<QString>("relative");   // below the temporary folder
    QTest::addColumn<QString>("expected");   // below the temporary folder

    QTest::newRow("existing") << "hub"
                              << "hub";
    QTest::newRow("missing below existing") << "hub/models--a--b/blobs"
                                            << "hub";
    // Collapsed, the path is hub/x. Neither that nor hub/missing exists, so the search ends at
    // hub.
    QTest::newRow("dot-dot inside") << "hub/missing/../x"
                                    << "hub";
    // Existence is what counts, not being a folder, so a file is returned as it is.
    QTest::newRow("a file counts as existing") << "hub/refs-file"
                                               << "hub/refs-file";
}

void TestFreeSpaceCheck::nearestExistingFolder()
{
    QFETCH(QString, relative);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("hub")));
    QFile file(root.filePath(QStringLiteral("hub/refs-file")));
    // Opening for writing creates the empty file that the last row looks for.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // The leading :: picks the free function; without it the name would find this slot, which
    // takes no arguments. The expected path is cleaned so that both sides are spelt alike.
    QCOMPARE(::nearestExistingFolder(root.filePath(relative)), QDir::cleanPath(root.filePath(expected)));
}

QTEST_GUILESS_MAIN(TestFreeSpaceCheck)
#include "test_free_space_check.moc"
