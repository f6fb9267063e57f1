// How long the hub's rate-limit fields say to wait: RateLimit as the hub sends it on every answer,
// Retry-After as seconds or an HTTP date, and never less than a second.

#include "hub/RateLimitWait.h"

#include <QTimeZone>
#include <QtTest>

class TestRateLimitWait : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void items()
    {
        QCOMPARE(parseRateLimit("\"resolvers\";r=2999;t=257"), (QList<RateLimitItem>{{"resolvers", 2999, 257}}));
        QCOMPARE(parseRateLimit("\"api\";r=0;t=48, \"pages\";r=99;t=48"),
                 (QList<RateLimitItem>{{"api", 0, 48}, {"pages", 99, 48}}));
        QCOMPARE(parseRateLimit("api;t=5"), (QList<RateLimitItem>{{"api", std::nullopt, 5}}));
        QCOMPARE(parseRateLimit("\"api\";r=-1;t=x"), (QList<RateLimitItem>{{"api", std::nullopt, std::nullopt}}));
        QCOMPARE(parseRateLimit(""), QList<RateLimitItem>());
        QCOMPARE(parseRateLimit(";r=0;t=5"), QList<RateLimitItem>());
    }

    void wait_data()
    {
        QTest::addColumn<QByteArray>("rateLimit");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<qint64>("waitMs");   // -1: the fields say nothing
        QTest::newRow("api bucket spent") << QByteArray("\"api\";r=0;t=48") << QByteArray() << qint64(48000);
        QTest::newRow("spent bucket before Retry-After")
            << QByteArray("\"api\";r=0;t=3") << QByteArray("120") << qint64(3000);
        QTest::newRow("requests left: Retry-After speaks")
            << QByteArray("\"resolvers\";r=2999;t=257") << QByteArray("7") << qint64(7000);
        QTest::newRow("requests left, nothing else")
            << QByteArray("\"resolvers\";r=2999;t=257") << QByteArray() << qint64(-1);
        QTest::newRow("reset now") << QByteArray("\"api\";r=0;t=0") << QByteArray() << qint64(1000);
        QTest::newRow("Retry-After 0") << QByteArray() << QByteArray("0") << qint64(1000);
        QTest::newRow("Retry-After date")
            << QByteArray() << QByteArray("Sun, 06 Nov 1994 08:50:07 GMT") << qint64(30000);
        QTest::newRow("Retry-After date past")
            << QByteArray() << QByteArray("Sun, 06 Nov 1994 08:00:00 GMT") << qint64(1000);
        QTest::newRow("Retry-After date, RFC 850 form")
            << QByteArray() << QByteArray("Sunday, 06-Nov-94 08:49:47 GMT") << qint64(10000);
        QTest::newRow("Retry-After date, asctime form")
            << QByteArray() << QByteArray("Sun Nov  6 08:51:37 1994") << qint64(120000);
        QTest::newRow("Retry-After nonsense") << QByteArray() << QByteArray("soon") << qint64(-1);
        QTest::newRow("absurd reset") << QByteArray("\"api\";r=0;t=99999999999") << QByteArray()
                                      << qint64(24 * 3600 * 1000);
        QTest::newRow("nothing") << QByteArray() << QByteArray() << qint64(-1);
    }
    void wait()
    {
        QFETCH(QByteArray, rateLimit);
        QFETCH(QByteArray, retryAfter);
        QFETCH(qint64, waitMs);
        const QDateTime now(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc());
        QCOMPARE(rateLimitWaitMs(rateLimit, retryAfter, now).value_or(-1), waitMs);
    }
};

QTEST_GUILESS_MAIN(TestRateLimitWait)
#include "test_rate_limit_wait.moc"
