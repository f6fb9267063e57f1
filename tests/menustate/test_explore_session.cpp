// The Explore tab's hub conversation without any panel: which outcomes it keeps, which it drops, and
// how typing reaches the hub.

#include "support/TestHttpServer.h"

#include "menustate/ExploreSession.h"

#include <QCoreApplication>
#include <QSignalSpy>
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

}   // namespace

class TestExploreSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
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

private:
    TestHttpServer hub;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestExploreSession test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_explore_session.moc"
