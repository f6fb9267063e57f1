#include "catalogue/OllamaHost.h"
#include "catalogue/OllamaRemoval.h"

#include "support/TestHttpServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

struct Reported {
    int count = 0;
    OllamaRemoval::Outcome outcome = OllamaRemoval::Outcome::notReachable;
    QString message;
};

// Asks the server on port to remove key, and waits for the one report.
Reported removeFrom(quint16 port, const QString& key = QStringLiteral("llama3.2:latest"))
{
    Reported reported;
    OllamaHost host;
    host.port = port;
    QPointer<OllamaRemoval> removal = new OllamaRemoval(key, host);
    QObject::connect(removal, &OllamaRemoval::finished,
                     [&reported](OllamaRemoval::Outcome outcome, const QString& text) {
                         ++reported.count;
                         reported.outcome = outcome;
                         reported.message = text;
                     });
    if (QTest::qWaitFor([&reported] { return reported.count > 0; }, 15000))
        QTest::qWait(20);   // room for a second report
    return reported;
}

}   // namespace

Q_DECLARE_METATYPE(OllamaRemoval::Outcome)
Q_DECLARE_METATYPE(TestResponse)

// Removing an Ollama model asks Ollama's own server, and nothing else: a redirect from whatever listens
// on its port is never followed (the removal would go to another server), and an answer is read only
// as far as Ollama's answers go.
class TestOllamaRemoval : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<TestResponse>("response");
        QTest::addColumn<OllamaRemoval::Outcome>("outcome");
        QTest::addColumn<QString>("message");

        using Outcome = OllamaRemoval::Outcome;
        QTest::newRow("removed") << TestResponse() << Outcome::removed << QString();
        QTest::newRow("not found, in Ollama's words")
            << TestResponse::json(R"({"error":"model 'llama3.2:latest' not found"})", 404) << Outcome::refused
            << QStringLiteral("model 'llama3.2:latest' not found");
        QTest::newRow("error without a body") << TestResponse::text({}, 500) << Outcome::refused << QString();
        for (const int status : {301, 302, 303, 307, 308}) {
            QTest::addRow("redirect %d", status)
                << TestResponse::redirect("http://127.0.0.1:1/api/delete", status) << Outcome::refused << QString();
        }
        // Far more than Ollama ever says: refused once the bound is passed, not read to its end.
        QTest::newRow("answer of 16 MiB")
            << TestResponse::text(QByteArray(16 * 1024 * 1024, 'x')) << Outcome::refused << QString();
        TestResponse endless = TestResponse::text(QByteArray(16 * 1024 * 1024, 'x'));
        endless.contentLength = -1;
        endless.chunkSize = 64 * 1024;
        QTest::newRow("answer without a length that goes on") << endless << Outcome::refused << QString();
    }
    void answers()
    {
        QFETCH(TestResponse, response);
        QFETCH(OllamaRemoval::Outcome, outcome);
        QFETCH(QString, message);

        TestHttpServer ollama;
        QVERIFY(ollama.listen());
        ollama.route(QStringLiteral("/api/delete"), [response](const TestRequest&) { return response; });
        QElapsedTimer clock;
        clock.start();
        const Reported reported = removeFrom(ollama.port());
        QCOMPARE(reported.count, 1);
        QCOMPARE(reported.outcome, outcome);
        QCOMPARE(reported.message, message);
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));

        const QList<TestRequest> requests = ollama.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("DELETE"));
        QCOMPARE(requests.first().header("content-type"), QByteArray("application/json"));
        QCOMPARE(QJsonDocument::fromJson(requests.first().body).object(),
                 QJsonObject({{QStringLiteral("model"), QStringLiteral("llama3.2:latest")}}));
    }

    // A 307 or 308 would repeat the DELETE with its body at the Location: that server hears nothing.
    void redirectReachesNoOtherServer_data()
    {
        QTest::addColumn<int>("status");
        for (const int status : {301, 302, 307, 308})
            QTest::addRow("%d", status) << status;
    }
    void redirectReachesNoOtherServer()
    {
        QFETCH(int, status);
        TestHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        TestHttpServer ollama;
        QVERIFY(ollama.listen());
        const QByteArray target = elsewhere.url(QStringLiteral("/api/delete")).toEncoded();
        ollama.route(QStringLiteral("/api/delete"),
                     [target, status](const TestRequest&) { return TestResponse::redirect(target, status); });

        const Reported reported = removeFrom(ollama.port());
        QCOMPARE(reported.outcome, OllamaRemoval::Outcome::refused);
        QTest::qWait(100);
        QVERIFY(elsewhere.requests().isEmpty());
    }

    void nothingListening()
    {
        const Reported reported = removeFrom(1);
        QCOMPARE(reported.count, 1);
        QCOMPARE(reported.outcome, OllamaRemoval::Outcome::notReachable);
    }
};

QTEST_GUILESS_MAIN(TestOllamaRemoval)
#include "test_ollama_removal.moc"
