// The Explore tab's hub conversation without any panel: which outcomes it keeps, which it drops, and
// how typing reaches the hub.

#include "support/TestHttpServer.h"

#include "menustate/ExploreSession.h"
#include "menustate/HubLookupCache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using Kind = ExploreSession::ExploreState::Kind;

// One result named after the search text, answered after delayMs.
TestResponse resultFor(const TestRequest& request, int delayMs)
{
    const QString search = request.query.queryItemValue(QStringLiteral("search"));
    const QByteArray body = R"([{"id":"acme/)" + (search.isEmpty() ? QByteArray("top") : search.toUtf8()) + R"(-7B"}])";
    TestResponse response = TestResponse::json(body);
    if (delayMs > 0) {
        response.chunkSize = body.size() / 2 + 1;
        response.chunkIntervalMs = delayMs;
    }
    return response;
}

QStringList searches(const TestHttpServer& hub)
{
    QStringList out;
    for (const TestRequest& request : hub.requests()) {
        if (request.path == QLatin1String("/api/models"))
            out.append(request.query.queryItemValue(QStringLiteral("search")));
    }
    return out;
}

// Requests to the hub's API (the avatars come from their own host).
int apiRequests(const TestHttpServer& hub)
{
    int count = 0;
    for (const TestRequest& request : hub.requests())
        count += request.path.startsWith(QLatin1String("/api/")) ? 1 : 0;
    return count;
}

// Waits until the hub has been asked nothing new for a while: the enrichment is over.
void settle(const TestHttpServer& hub)
{
    qsizetype seen = -1;
    while (seen != hub.requests().size()) {
        seen = hub.requests().size();
        QTest::qWait(300);
    }
}

QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}   // namespace

class TestExploreSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The publishers' look-ups are kept in the cache folder: a temporary one.
        QVERIFY(cacheHome.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
        QVERIFY(hub.listen());
        qputenv("HF_ENDPOINT", hub.url(QStringLiteral("/")).toString().toUtf8());
        // Details and owners are not under test: they answer 404 and cache nothing.
    }
    void init() { hub.clearLog(); }

    void onlyTheNewestWantedSearchReports()
    {
        // The first search is slow, the second fast: the first answer arrives last and is dropped.
        hub.route("/api/models", [](const TestRequest& request) {
            return resultFor(request, request.query.hasQueryItem(QStringLiteral("search")) ? 0 : 150);
        });
        QString wanted = QStringLiteral("");
        ExploreSession session([&wanted](const QString& query) { return query == wanted; });
        QSignalSpy changes(&session, &ExploreSession::stateChanged);
        session.startExploreSearch(QString());
        QCOMPARE(session.state().kind, Kind::loading);
        wanted = QStringLiteral("corvid");
        session.startExploreSearch(wanted);
        QTRY_COMPARE(session.state().kind, Kind::results);
        QCOMPARE(session.state().results.value(0).id, QStringLiteral("acme/corvid-7B"));
        QTest::qWait(400);   // the slow answer has arrived by now
        QCOMPARE(session.state().results.value(0).id, QStringLiteral("acme/corvid-7B"));
        QCOMPARE(changes.size(), 3);   // loading, loading, results
    }

    void anOutcomeNobodyWaitsForLeavesTheState()
    {
        hub.route("/api/models", [](const TestRequest& request) { return resultFor(request, 0); });
        ExploreSession session([](const QString&) { return false; });
        session.startExploreSearch(QStringLiteral("corvid"));
        QTRY_COMPARE(searches(hub).size(), 1);
        QTest::qWait(200);
        QCOMPARE(session.state().kind, Kind::loading);
    }

    void typingReachesTheHubOnceAfterThePause()
    {
        hub.route("/api/models", [](const TestRequest& request) { return resultFor(request, 0); });
        ExploreSession session([](const QString&) { return true; }, nullptr, 100ms);
        QSignalSpy changes(&session, &ExploreSession::stateChanged);
        for (const QString& text : {QStringLiteral("c"), QStringLiteral("co"), QStringLiteral("cor")})
            session.searchAfterPause(text);
        // Until the pause has passed the state is left alone and nothing is asked.
        QCOMPARE(changes.size(), 0);
        QVERIFY(searches(hub).isEmpty());
        QTRY_COMPARE(session.state().kind, Kind::results);
        QCOMPARE(searches(hub), QStringList{"cor"});
        QCOMPARE(session.state().results.value(0).id, QStringLiteral("acme/cor-7B"));
    }

    // What one search costs the hub's API: 30 results of 12 publishers (half of them users, whose
    // organisation overview answers 404). Each search asks at most 3 times; the sizes come with the
    // answer; once every publisher was seen a search asks once, also after a restart the same day.
    void aSearchCostsAtMostThreeAPIRequests()
    {
        QTemporaryDir lookups;
        QVERIFY(lookups.isValid());
        const QByteArray png = pngBytes();
        // The search answer with the properties asked for in expand (and the hub's own _id).
        QJsonArray results;
        for (int i = 0; i < 30; ++i)
            results.append(QJsonObject{
                {QStringLiteral("_id"), QStringLiteral("66a1f0c2e4b0a1b2c3d4e5%1").arg(10 + i)},
                {QStringLiteral("id"), QStringLiteral("pub%1/Model-%2-7B-GGUF").arg(i % 12).arg(i)},
                {QStringLiteral("downloads"), 1000 - i},
                {QStringLiteral("likes"), i},
                {QStringLiteral("library_name"), QStringLiteral("gguf")},
                {QStringLiteral("pipeline_tag"), QStringLiteral("text-generation")},
                {QStringLiteral("tags"), QJsonArray{QStringLiteral("gguf"), QStringLiteral("text-generation")}},
                {QStringLiteral("usedStorage"), qint64(4'000'000'000LL + i)}});
        const QByteArray answer = QJsonDocument(results).toJson(QJsonDocument::Compact);
        hub.route("/api/models", [answer](const TestRequest&) { return TestResponse::json(answer); });
        const QUrl avatarBase = hub.url(QStringLiteral("/avatars/"));
        hub.setFallback([avatarBase, png](const TestRequest& request) {
            const QStringList parts = request.path.split(QLatin1Char('/'));
            // /api/<organizations|users>/pubN/overview: even publishers are organisations, odd ones users.
            if (parts.size() == 5 && parts[1] == QLatin1String("api") && parts[4] == QLatin1String("overview")) {
                const bool user = parts[3].mid(3).toInt() % 2 == 1;
                if (user != (parts[2] == QLatin1String("users")))
                    return TestResponse::json(
                        QJsonDocument(
                            QJsonObject{{QStringLiteral("error"),
                                         QStringLiteral("Sorry, we can't find the page you are looking for.")}})
                            .toJson(QJsonDocument::Compact),
                        404);
                const QJsonObject overview{
                    {QStringLiteral("avatarUrl"), QString(avatarBase.toString() + parts[3] + QStringLiteral(".png"))},
                    {QStringLiteral("fullname"), QString(QStringLiteral("Publisher ") + parts[3])}};
                return TestResponse::json(QJsonDocument(overview).toJson(QJsonDocument::Compact));
            }
            if (request.path.startsWith(QLatin1String("/avatars/")))
                return TestResponse::text(png, 200, "image/png");
            return TestResponse::text("Not Found", 404);
        });

        QList<int> costs;
        int searches = 0;
        QSet<QString> owners;
        {
            ExploreSession session([](const QString&) { return true; }, nullptr, 350ms, lookups.path());
            QSignalSpy sizes(&session, &ExploreSession::sizeReady);
            connect(&session, &ExploreSession::avatarReady, this,
                    [&owners](const QString& owner, const ExploreSession::AvatarEntry& entry) {
                        if (!entry.image.isNull())
                            owners.insert(owner);
                    });
            while (owners.size() < 12 && searches < 20) {
                hub.clearLog();
                session.startExploreSearch(QString());
                QTRY_COMPARE(session.state().kind, Kind::results);
                settle(hub);
                costs.append(apiRequests(hub));
                ++searches;
            }
            QCOMPARE(sizes.size(), 30 * searches);
            QCOMPARE(sizes.first().at(1).toLongLong(), 4'000'000'000LL);
            hub.clearLog();
            session.startExploreSearch(QString());
            QTRY_COMPARE(session.state().kind, Kind::results);
            settle(hub);
            QCOMPARE(apiRequests(hub), 1);
        }
        QCOMPARE(owners.size(), 12);
        for (const int cost : std::as_const(costs))
            QVERIFY2(cost <= 3, qPrintable(QString::number(cost)));
        qInfo("API requests per search until all 12 publishers were known: %s", qPrintable([&costs] {
                  QStringList out;
                  for (int cost : costs)
                      out.append(QString::number(cost));
                  return out.join(QLatin1Char(' '));
              }()));

        // A restart the same day: publishers and their images come from the disk.
        hub.clearLog();
        ExploreSession again([](const QString&) { return true; }, nullptr, 350ms, lookups.path());
        QSet<QString> shown;
        connect(&again, &ExploreSession::avatarReady, this,
                [&shown](const QString& owner, const ExploreSession::AvatarEntry& entry) {
                    if (!entry.image.isNull() && entry.fullName == QStringLiteral("Publisher ") + owner)
                        shown.insert(owner);
                });
        again.startExploreSearch(QString());
        QTRY_COMPARE(again.state().kind, Kind::results);
        settle(hub);
        QCOMPARE(shown.size(), 12);
        QCOMPARE(hub.requestLog().size(), 1);
    }

    // A look-up is good for a day, and a damaged file reads as empty.
    void lookupsLastADay()
    {
        QTemporaryDir folder;
        const QDateTime then = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        {
            HubLookupCache cache(folder.path());
            cache.storeOwner(QStringLiteral("acme"),
                             {HubLookupCache::Kind::organization,
                              HFOwner{QStringLiteral("https://x/a.png"), QStringLiteral("Acme")}},
                             then);
        }
        HubLookupCache cache(folder.path());
        QVERIFY(cache.owner(QStringLiteral("acme"), then.addSecs(23 * 3600)));
        QCOMPARE(cache.owner(QStringLiteral("acme"), then.addSecs(23 * 3600))->overview.fullname,
                 std::optional<QString>(QStringLiteral("Acme")));
        QVERIFY(!cache.owner(QStringLiteral("acme"), then.addSecs(25 * 3600)));
        QCOMPARE(cache.lastKind(QStringLiteral("acme")), std::optional(HubLookupCache::Kind::organization));

        QFile damaged(folder.filePath(QStringLiteral("owners.json")));
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("{\"version\":1,\"owners\":[not json");
        damaged.close();
        QVERIFY(!HubLookupCache(folder.path()).owner(QStringLiteral("acme"), then));
    }

private:
    QTemporaryDir cacheHome;
    TestHttpServer hub;
};

int main(int argc, char** argv)
{
    // Avatars are decoded as images.
    QGuiApplication app(argc, argv);
    TestExploreSession test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_explore_session.moc"
