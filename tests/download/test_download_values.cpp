#include "download/BlobNames.h"
#include "download/ContentDigest.h"
#include "download/DownloadRecord.h"
#include "download/DownloadState.h"
#include "download/SpeedSamples.h"
#include "download/TransferHttp.h"

#include "http/HttpGet.h"
#include "http/ReceiveBuffers.h"

#include "catalogue/HubCacheLayout.h"

#include <QCryptographicHash>
#include <QSet>
#include <QTest>

#include <cstring>
#include <thread>

// Table columns are stored and fetched by metatype, so the optional needs one before addColumn and
// QFETCH can carry it.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestDownloadValues : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void normalizesEtags_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("quoted") << "\"abc\""
                                << "abc";
        QTest::newRow("weak quoted") << "W/\"abc\""
                                     << "abc";
        QTest::newRow("bare") << "abc"
                              << "abc";
        // Just the outer pair is stripped: from the five characters "a"b" the three in the middle
        // remain.
        QTest::newRow("inner quotes stay") << "\"a\"b\""
                                           << "a\"b";
        // The two ends are trimmed independently, so a missing closing quote does not keep the
        // opening one in place.
        QTest::newRow("only opening quote") << "\"abc"
                                            << "abc";
        // The weak prefix is matched by case. With w/ left standing, the tag does not begin with a
        // quote, yet its closing quote still goes, which gives w/"abc.
        QTest::newRow("lower-case w is not weak") << "w/\"abc\""
                                                  << "w/\"abc";
        // An empty result is a valid answer here; blobNamesFromHeaders turns the same tag into "no
        // name".
        QTest::newRow("empty quotes") << "\"\""
                                      << "";
    }
    void normalizesEtags()
    {
        QFETCH(QString, tag);
        QFETCH(QString, normalized);
        QCOMPARE(normalizeEtag(tag), normalized);
    }

    // Header values become file names in the shared cache: anything that is not one plain name counts
    // as no name at all.
    void blobNamesFromHeaders_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<std::optional<QString>>("name");
        // A null byte array stands for a header the answer did not carry.
        QTest::newRow("absent") << QByteArray() << std::optional<QString>();
        QTest::newRow("quoted sha") << QByteArray("\"0123\"") << std::optional<QString>("0123");
        QTest::newRow("weak") << QByteArray("W/\"def\"") << std::optional<QString>("def");
        QTest::newRow("empty tag") << QByteArray("\"\"") << std::optional<QString>();
        // The check has to look at the tag after its quotes are gone: with them on, the text is
        // not yet the parent folder's name.
        QTest::newRow("dot dot") << QByteArray("\"..\"") << std::optional<QString>();
        QTest::newRow("dot") << QByteArray(".") << std::optional<QString>();
        QTest::newRow("slash") << QByteArray("\"../../etc/passwd\"") << std::optional<QString>();
        // The literal is the five bytes "a\b" with its quotes. A backslash is refused like a
        // slash, although it separates folders on some platforms only.
        QTest::newRow("backslash") << QByteArray("\"a\\b\"") << std::optional<QString>();
    }
    void blobNamesFromHeaders()
    {
        QFETCH(QByteArray, header);
        QFETCH(std::optional<QString>, name);
        QCOMPARE(blobNameFromHeader(header), name);
    }

    void choosesBlobName_data()
    {
        QTest::addColumn<std::optional<QString>>("redirectTag");
        QTest::addColumn<std::optional<QString>>("finalTag");
        QTest::addColumn<std::optional<QString>>("chosen");
        // With both tags present the redirect's wins, so swapping the arguments of chooseBlobName
        // would change the name under which a file is stored.
        QTest::newRow("redirect wins") << std::optional<QString>("abc") << std::optional<QString>("def")
                                       << std::optional<QString>("abc");
        QTest::newRow("final only") << std::optional<QString>() << std::optional<QString>("0123")
                                    << std::optional<QString>("0123");
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>() << std::optional<QString>();
        // The chosen value is normalised once more: a doubly quoted tag loses both pairs.
        QTest::newRow("normalised twice")
            << std::optional<QString>("\"abc\"") << std::optional<QString>() << std::optional<QString>("abc");
    }
    void choosesBlobName()
    {
        QFETCH(std::optional<QString>, redirectTag);
        QFETCH(std::optional<QString>, finalTag);
        QFETCH(std::optional<QString>, chosen);
        QCOMPARE(chooseBlobName(redirectTag, finalTag), chosen);
    }

    // Thirty-six characters are the 32 hex digits and four hyphens of a UUID without braces. Such
    // a name must also pass isPlainPathSegment, as it is used as a file name.
    void randomBlobNamesAreUpperCaseUuidsThatNeverRepeat()
    {
        QSet<QString> names;
        for (int i = 0; i < 100; ++i) {
            const QString name = randomBlobName();
            QCOMPARE(name.size(), 36);
            QCOMPARE(name, name.toUpper());
            QVERIFY(isPlainPathSegment(name));
            names.insert(name);
        }
        // A set drops duplicates, so one repeated name would leave fewer than 100 entries.
        QCOMPARE(names.size(), 100);
    }

    // Length and hex digits alone classify a name: 64 digits are a SHA-256, 40 a git blob id. The
    // rows step one character to either side of 64, and one past 40, to pin the lengths down.
    void recognisesCheckableBlobNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isSha256");
        QTest::addColumn<bool>("isGitBlob");
        const QString hex = QString(64, QLatin1Char('a'));
        QTest::newRow("64 lower hex") << hex << true << false;
        QTest::newRow("64 upper hex") << hex.toUpper() << true << false;
        QTest::newRow("63 digits") << hex.left(63) << false << false;
        QTest::newRow("65 digits") << hex + "a" << false << false;
        QTest::newRow("a git blob id") << QString(40, QLatin1Char('1')) << false << true;
        QTest::newRow("41 digits") << QString(41, QLatin1Char('1')) << false << false;
        // This has the right length, 63 + 1 = 64, so it is refused for its last letter alone.
        QTest::newRow("non-hex letter") << QString(63, QLatin1Char('a')) + "g" << false << false;
        // A random name has 36 characters including hyphens and fits neither form, so a file
        // stored under one is not mistaken for a file with a known checksum.
        QTest::newRow("a UUID") << randomBlobName() << false << false;
    }
    void recognisesCheckableBlobNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, isSha256);
        QFETCH(bool, isGitBlob);
        QCOMPARE(isSha256Name(name), isSha256);
        QCOMPARE(isGitBlobName(name), isGitBlob);
    }

    // The references are git's own ids ("git hash-object") and the SHA-256 of the same bytes.
    void digestMatchesReferenceAcrossPieces_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        // The bytes are i * 7 cut to eight bits. As 7 is odd, the pattern passes through all 256
        // byte values before it repeats, NUL and the high bytes included.
        QByteArray large;
        for (int i = 0; i < 100000; ++i)
            large.append(char(i * 7));
        QTest::newRow("sha256 of 100 000 bytes")
            << large << QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex());
        QTest::newRow("git blob id of hello")
            << QByteArray("hello\n") << QStringLiteral("ce013625030ba8dba906f756967f9e9ca394464a");
        // A git blob id also hashes a short header holding the size, so even empty content has an
        // id of its own.
        QTest::newRow("git blob id of nothing")
            << QByteArray() << QStringLiteral("e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
        // The same id in capitals must match, so the comparison with the computed digest has to
        // ignore case.
        QTest::newRow("upper-case name") << QByteArray("hello\n")
                                         << QStringLiteral("CE013625030BA8DBA906F756967F9E9CA394464A");
    }
    void digestMatchesReferenceAcrossPieces()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        const auto digest = ContentDigest::forBlobName(name, content.size());
        QVERIFY(digest);
        // The content goes in as two pieces to show that addData accumulates. "hello\n" is split
        // into 1 and 5 bytes; empty content gives two calls of zero bytes, which must leave the
        // digest unchanged.
        const qsizetype first = std::min<qsizetype>(1, content.size());
        digest->addData(content.constData(), first);
        digest->addData(content.constData() + first, content.size() - first);
        QVERIFY(digest->matches(name));

        // One byte more no longer matches; nor do the same bytes announced with another size.
        const auto longer = ContentDigest::forBlobName(name, content.size() + 1);
        longer->addData(content.constData(), content.size());
        longer->addData("x", 1);
        QVERIFY(!longer->matches(name));
        // Only a git id covers the announced size. "hello\n" announced as 7 bytes is hashed behind
        // a header for 7, so the id differs although the content is right. A plain SHA-256 covers
        // the bytes alone and would still match.
        if (isGitBlobName(name)) {
            ContentDigest misannounced(ContentDigest::Kind::gitBlob, content.size() + 1);
            misannounced.addData(content.constData(), content.size());
            QVERIFY(!misannounced.matches(name));
        }
    }

    // Without a size the git header cannot be built, so no digest is made, while a SHA-256 name
    // needs none. A name of neither form gives no digest even when the size is known.
    void gitBlobIdNeedsTheSize()
    {
        QVERIFY(!ContentDigest::forBlobName(QString(40, QLatin1Char('1')), std::nullopt));
        QVERIFY(ContentDigest::forBlobName(QString(64, QLatin1Char('1')), std::nullopt));
        QVERIFY(!ContentDigest::forBlobName(QStringLiteral("1234"), 4));
    }

    void speedFromSamples_data()
    {
        QTest::addColumn<QList<qint64>>("times");   // milliseconds
        QTest::addColumn<QList<qint64>>("bytes");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<double>("bytesPerSecond");
        // (10,000,000 - 4,000,000) bytes over 2 s make 3,000,000 bytes per second.
        QTest::newRow("two samples 2 s apart")
            << QList<qint64>{10000, 12000} << QList<qint64>{4000000, 10000000} << qint64(12000) << 3000000.0;
        QTest::newRow("single sample") << QList<qint64>{12000} << QList<qint64>{4000000} << qint64(12000) << 0.0;
        // The sample at 8000 is 4 s old and must not count: with it the result would be 10,000,000
        // / 4 = 2,500,000. The window for the speed is thus shorter than the 5 s for which
        // recordSpeedSample keeps samples.
        QTest::newRow("older samples ignored")
            << QList<qint64>{8000, 10000, 12000} << QList<qint64>{0, 4000000, 10000000} << qint64(12000) << 3000000.0;
        QTest::newRow("only one inside the window")
            << QList<qint64>{5000, 12000} << QList<qint64>{0, 10000000} << qint64(12000) << 0.0;
        // Equal times would mean dividing by zero, so the speed is reported as 0.
        QTest::newRow("same instant") << QList<qint64>{12000, 12000} << QList<qint64>{0, 100} << qint64(12000) << 0.0;
        // At 16000 the samples are 6 s and 4 s old, both outside the window, so a stalled download
        // shows 0 rather than its last speed.
        QTest::newRow("after a long pause")
            << QList<qint64>{10000, 12000} << QList<qint64>{4000000, 10000000} << qint64(16000) << 0.0;
    }
    void speedFromSamples()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QList<qint64>, bytes);
        QFETCH(qint64, now);
        QFETCH(double, bytesPerSecond);
        QList<SpeedSample> samples;
        for (qsizetype i = 0; i < times.size(); ++i)
            samples.append({times[i], bytes[i]});
        QCOMPARE(currentBytesPerSecond(samples, now), bytesPerSecond);
    }

    // recordSpeedSample trims as it appends, measuring age from the time just recorded. At 8500
    // the sample from 3000 is 5500 ms old and goes, while the one from 6000 is 2500 ms old and
    // stays.
    void samplesOlderThanFiveSecondsAreDropped()
    {
        QList<SpeedSample> samples;
        recordSpeedSample(samples, 1000, 10);
        recordSpeedSample(samples, 3000, 20);
        recordSpeedSample(samples, 6000, 30);   // 1000 is exactly 5 s old: kept
        QCOMPARE(samples.size(), 3);
        recordSpeedSample(samples, 8500, 40);   // 1000 and 3000 are older than 5 s
        QCOMPARE(samples.size(), 2);
        QCOMPARE(samples.first().timeMs, qint64(6000));
        QCOMPARE(samples.last().bytes, qint64(40));
    }

    void progressFraction_data()
    {
        QTest::addColumn<qint64>("knownTotal");
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<double>("progress");
        QTest::newRow("unknown total") << qint64(0) << qint64(500) << 0.0;
        QTest::newRow("negative total is unknown") << qint64(-5) << qint64(500) << 0.0;
        QTest::newRow("half") << qint64(1000) << qint64(500) << 0.5;
        QTest::newRow("capped at one") << qint64(1000) << qint64(1500) << 1.0;
    }
    void progressFraction()
    {
        QFETCH(qint64, knownTotal);
        QFETCH(qint64, downloaded);
        QFETCH(double, progress);
        Download record(QStringLiteral("acme/Corvid-8B"), knownTotal);
        // A negative total is clamped to 0 on construction, so 0 is the one value that means
        // "unknown" and progressFraction has no other case to guard.
        QVERIFY(record.totalBytes >= 0);
        QVERIFY(record.state.isQueued());
        // Placed files and every begun file, running or stopped, count.
        record.completedFileBytes = downloaded / 2;
        // Nothing is set for 0 or 2, so the sum may not rely on the begun files forming an
        // unbroken run.
        record.begun[1].bytes = downloaded / 4;
        // The remainder absorbs what integer division drops, so the three parts add up to
        // downloaded exactly: 500 becomes 250 + 125 + 125.
        record.begun[3].bytes = downloaded - downloaded / 2 - downloaded / 4;
        QCOMPARE(record.downloadedBytes(), downloaded);
        QCOMPARE(record.progressFraction(), progress);
    }

    // The state must come out of a QVariant with its kind and its numbers or message intact, and
    // the variant must hold the DownloadState type itself, not something converted from it.
    void stateTravelsInAVariant()
    {
        const QVariant value = QVariant::fromValue(DownloadState::downloading(0.25, 100, 400, 50.5));
        QCOMPARE(value.metaType(), QMetaType::fromType<DownloadState>());
        const DownloadState state = value.value<DownloadState>();
        QVERIFY(state.isDownloading());
        QCOMPARE(state.progress(), 0.25);
        QCOMPARE(state.bytesDownloaded(), qint64(100));
        QCOMPARE(state.totalBytes(), qint64(400));
        QCOMPARE(state.bytesPerSecond(), 50.5);

        const DownloadState failed =
            QVariant::fromValue(DownloadState::failed(QStringLiteral("HTTP 500"))).value<DownloadState>();
        QCOMPARE(failed.kind(), DownloadState::Kind::failed);
        QCOMPARE(failed.message(), QStringLiteral("HTTP 500"));
        QVERIFY(DownloadState().isNotStarted());
    }

    // How a file's request that ended without a body ends the transfer: the network's faults are tried
    // again, a refusing certificate or proxy stops at once with its reason and keeps the bytes, and a
    // server's own answer by its status.
    void failuresOfTheClient_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");   // of a final answer; 0: an error
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<bool>("keepsBytes");
        QTest::addColumn<QString>("message");

        const auto error = [](const char* row, HttpError::Kind kind, bool retryable, bool keeps, const QString& text) {
            QTest::newRow(row) << int(kind) << 0 << retryable << keeps << text;
        };
        error("refused or reset", HttpError::Kind::network, true, false, QStringLiteral("reset"));
        error("stalled", HttpError::Kind::timedOut, true, false, QStringLiteral("reset"));
        error("garbled head", HttpError::Kind::protocol, true, false, QStringLiteral("reset"));
        error("untrusted certificate", HttpError::Kind::certificate, false, true, QStringLiteral("reset"));
        error("refusing proxy", HttpError::Kind::proxy, false, true, QStringLiteral("reset"));
        error("framing HTTP refuses", HttpError::Kind::framing, false, false, QStringLiteral("reset"));
        error("redirect elsewhere", HttpError::Kind::redirect, false, false, badRedirectMessage);
        QTest::newRow("503") << int(HttpError::Kind::network) << 503 << true << false << QString();
        QTest::newRow("403") << int(HttpError::Kind::network) << 403 << false << false << QString();
    }
    void failuresOfTheClient()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(bool, retryable);
        QFETCH(bool, keepsBytes);
        QFETCH(QString, message);

        HttpFailure failure;
        if (status != 0) {
            HttpHead head;
            head.status = status;
            head.fields.append(qMakePair(QByteArray("Retry-After"), QByteArray("7")));
            failure.answer = head;
        } else {
            failure.error = {HttpError::Kind(kind), QStringLiteral("reset")};
        }
        const TransferOutcome outcome = outcomeOfFailure(failure);
        QCOMPARE(outcome.retryable, retryable);
        QCOMPARE(outcome.keepsBytes, keepsBytes);
        if (status != 0) {
            QCOMPARE(outcome.kind, TransferOutcome::Kind::httpStatus);
            QCOMPARE(outcome.statusCode, status);
            QCOMPARE(outcome.retryAfterMs, retryable ? std::optional<qint64>(7000) : std::nullopt);
        } else {
            QCOMPARE(outcome.kind, TransferOutcome::Kind::transferError);
            QCOMPARE(outcome.errorMessage, message);
        }
    }

    // A received chunk handed on (to the hashing thread, say) must stay as it was until that holder
    // lets go; only then is its storage read into again.
    void receiveBuffersAreReadIntoAgainOnlyOnceReleased()
    {
        ReceiveBuffers buffers;
        buffers.startReading();
        QByteArray first = buffers.take(1000, 4096);
        std::memset(first.data(), 'a', size_t(first.size()));
        // Taken after the write on purpose: data() detaches a shared array, which could move it
        // and leave an earlier pointer stale.
        const char* const firstStorage = first.constData();
        // This copy shares the storage instead of duplicating it, so a reference remains after
        // first has been given back.
        QByteArray handedOn = first;
        buffers.giveBack(std::move(first));

        QByteArray second = buffers.take(1000, 4096);
        QVERIFY(second.constData() != firstStorage);
        std::memset(second.data(), 'b', size_t(second.size()));
        QCOMPARE(handedOn, QByteArray(1000, 'a'));
        buffers.giveBack(std::move(second));

        // Moving the array into the lambda leaves the thread with the reference, and join() makes
        // sure it has been dropped before the next take. The lambda is mutable because it assigns
        // to its capture.
        std::thread([held = std::move(handedOn)]() mutable { held = QByteArray(); }).join();
        QByteArray third = buffers.take(3000, 4096);
        // Both buffers are free by now, so take has to try the one given back first. Its storage
        // also fits 3000 bytes although 1000 were asked for originally: room is reserved beyond
        // the requested size.
        QCOMPARE(third.constData(), firstStorage);
        QCOMPARE(third.size(), 3000);
    }
};

// A core application without a GUI is enough. The .moc include must follow the class, because a
// Q_OBJECT class in a .cpp file gets its generated code that way.
QTEST_GUILESS_MAIN(TestDownloadValues)
#include "test_download_values.moc"
