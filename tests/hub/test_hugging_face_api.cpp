#include "hub/HubRetry.h"
#include "hub/HubToken.h"
#include "hub/HuggingFaceAPI.h"

#include "EndpointVariable.h"
#include "support/HubRepoFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHttpServer.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>

using Starter = std::function<HubCall*()>;

namespace {

// What one call delivered: the outcome of its single finished emission, how many emissions there
// were, and whether the call released itself afterwards.
template <typename Outcome> struct Delivery {
    // Stays empty when no finished signal came within the waiting time, so tests check it before
    // they read the outcome itself.
    std::optional<Outcome> outcome;
    // Counted rather than kept as a flag, so that a call reporting twice can be told from one
    // reporting once.
    int emissions = 0;
    // Known from a QPointer turning null, since the caller of await never deletes the call.
    bool released = false;
};

// Connects to a call that has already been started, so it relies on finished coming from the event
// loop. A call that knows its result at once, such as one with an invalid endpoint, must still
// report later, or the signal would be gone before the connection exists.
template <typename Outcome, typename Call> Delivery<Outcome> await(Call* call)
{
    // Held by shared pointer because the connected lambda can outlive this function: if the call
    // is not deleted within the wait below, it still holds the lambda after await has returned.
    auto delivery = std::make_shared<Delivery<Outcome>>();
    // The call is its own context object, so the connection ends with it.
    QObject::connect(call, &Call::finished, call, [delivery](const Outcome& outcome) {
        delivery->outcome = outcome;
        ++delivery->emissions;
    });
    // Turns null when the call deletes itself, which makes it possible to watch for the deletion
    // and to avoid touching a dead object.
    const QPointer<Call> watched(call);
    // Runs the event loop and returns as soon as the signal has arrived; the 5000 ms are only the
    // upper bound. Tests that expect a timeout error shorten the API's timeouts so that the error
    // comes well before this limit.
    const bool arrived = QTest::qWaitFor([&] { return delivery->emissions > 0; }, 5000);
    if (!arrived && watched)
        watched->cancel();
    // The deletion is awaited separately because a call cannot be expected to be gone while its
    // own signal is still being delivered.
    delivery->released = QTest::qWaitFor([&] { return watched.isNull(); }, 2000);
    return *delivery;
}

// A finished signal counter for any call type.
std::unique_ptr<QSignalSpy> spyOnFinished(HubCall* call)
{
    // HubCall pointers hide the concrete call type, and finished carries a different outcome type
    // in different calls, so the signal is looked up by name in the object's runtime meta-object
    // instead of being named at compile time.
    const QMetaObject* meta = call->metaObject();
    // Starting at methodOffset looks only at what the most derived class declares, skipping
    // inherited signals such as destroyed. A finished signal declared in a base class would not be
    // found.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal && meta->method(i).name() == "finished")
            return std::make_unique<QSignalSpy>(call, meta->method(i));
    }
    // Reached when the class declares no such signal. The caller has to test for null before it
    // uses the spy.
    return nullptr;
}

// Encodes a plain image of the given size in memory, so the avatar tests can recognise the decoded
// image by its dimensions, for example 3 by 2.
QByteArray pngBytes(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before save, which then appends the encoded data to
    // the byte array behind it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Finds a port on which a connection is refused, by letting the system pick a free one and giving
// it up again.
quint16 closedPort()
{
    QTcpServer probe;
    // With no port given, Qt listens on a free port chosen by the system, so the number is known
    // only after this call.
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();   // nobody listens once probe is gone
}

// Short timeouts for one test, so a stalling server costs a fraction of a second.
class ShortTimeouts {
public:
    // The member initializer saves the current timeouts before the body replaces them; the other
    // way round, the short values would be saved and later tests would inherit them.
    ShortTimeouts() : previous(HuggingFaceAPI::timeouts()) { HuggingFaceAPI::setTimeouts({300, 300, 200, 300}); }
    // Runs on every way out of the test function, including the early return of a failed QVERIFY
    // or QCOMPARE.
    ~ShortTimeouts() { HuggingFaceAPI::setTimeouts(previous); }
    // A copy would put the saved timeouts back a second time, possibly while another scope still
    // needs the short ones.
    ShortTimeouts(const ShortTimeouts&) = delete;
    ShortTimeouts& operator=(const ShortTimeouts&) = delete;

private:
    HuggingFaceAPI::Timeouts previous;
};

// A plain detail answer whose file has a name but no size. The sha and usedStorage values are
// compared again in detailOutcome, and repoFilesOutcome uses the missing size, so a change here
// must be carried over to both.
const QByteArray detailJson = R"({"sha":"c0ffee","usedStorage":4096,"siblings":[{"rfilename":"config.json"}]})";

// The model detail asked with blobs=true, as the hub answers it (abridged to the keys of one file of
// each kind: a small one kept in Git and a large one kept with LFS).
const QByteArray repoFilesJson = R"({"_id":"66a1f0c2e4b0a1b2c3d4e5f6","id":"acme/Corvid-8B-GGUF",
    "sha":"9f3c2a1b4d5e6f708192a3b4c5d6e7f809a1b2c3","private":false,"gated":false,"tags":["gguf"],
    "siblings":[
      {"rfilename":"README.md","blobId":"5c2d8b1e0f9a7c6b4d3e2f1a0b9c8d7e6f5a4b3c","size":5034},
      {"rfilename":"Q4_K_M/corvid-8b-Q4_K_M-00001-of-00002.gguf","blobId":"0b4e7c1d2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c",
       "size":3000000000,"lfs":{"sha256":"7fe3b1a2c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f",
       "size":3000000000,"pointerSize":135}}],
    "usedStorage":3000005034})";

// The tree listing of that commit, as the hub answers it (the same two files, and the folder of one).
const QByteArray repoTreeJson = R"([
    {"type":"file","oid":"5c2d8b1e0f9a7c6b4d3e2f1a0b9c8d7e6f5a4b3c","size":5034,"path":"README.md"},
    {"type":"directory","oid":"1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e","size":0,"path":"Q4_K_M"},
    {"type":"file","oid":"0b4e7c1d2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c","size":3000000000,
     "lfs":{"oid":"7fe3b1a2c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f","size":3000000000,
     "pointerSize":135},"xetHash":"a3c5e7f9b1d3f5a7c9e1b3d5f7a9c1e3b5d7f9a1c3e5b7d9f1a3c5e7b9d1f3a5",
     "path":"Q4_K_M/corvid-8b-Q4_K_M-00001-of-00002.gguf"}])";

QString describe(const APIError& error)
{
    return error.description();
}

}   // namespace

class TestHuggingFaceAPI : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void searchQuery_data();
    void searchQuery();
    void searchKeepsTheHubsListWhole();
    void detailPath_data();
    void detailPath();
    void detailOutcome_data();
    void detailOutcome();
    void busyHubIsAskedAgain_data();
    void busyHubIsAskedAgain();
    void cancelledCallWaitsNoMore();
    void repoFilesRequest_data();
    void repoFilesRequest();
    void repoFilesOutcome_data();
    void repoFilesOutcome();
    void repoFilesFollowTheTreesPages_data();
    void repoFilesFollowTheTreesPages();
    void owner_data();
    void owner();
    void unreachableHub_data();
    void unreachableHub();
    void invalidEndpoint_data();
    void invalidEndpoint();
    void endpointWithPathPrefix();
    void cancel_data();
    void cancel();
    void avatar_data();
    void avatar();
    void avatarWithoutRequest_data();
    void avatarWithoutRequest();
    void fetchData_data();
    void fetchData();
    void tokenGoesToTheHubsOriginOnly_data();
    void tokenGoesToTheHubsOriginOnly();
    void tokenFileMustBeARegularFile_data();
    void tokenFileMustBeARegularFile();
    void redirectsCarryTheTokenOnTheHubOnly_data();
    void redirectsCarryTheTokenOnTheHubOnly();

private:
    // Fully encoded, so that the text can go through a QString column and be parsed back into the
    // same URL.
    QString serverURL(const QString& path) const { return server.url(path).toString(QUrl::FullyEncoded); }

    // Lives as long as the test object, so a route handler registered by one test may still be
    // called after that test has returned. Handlers therefore capture what they need by value.
    TestHttpServer server;
};

// Sets up what later tests take for granted: a listening server, HF_ENDPOINT pointing at it, a
// valid answer for acme/Corvid-8B, and paths that stall on purpose.
void TestHuggingFaceAPI::initTestCase()
{
    // Has to come first, because the URLs built below and in the data functions contain the port
    // the server listens on. If it fails, Qt Test does not run the tests.
    QVERIFY(server.listen());
    // With a trailing slash, as people write it; requests must not get a doubled one.
    qputenv("HF_ENDPOINT", server.url(QStringLiteral("/")).toEncoded());
    // Several tests ask for this repository without registering it themselves, and it is also
    // where the redirect row of detailOutcome ends up.
    server.route(QStringLiteral("/api/models/acme/Corvid-8B"),
                 [](const TestRequest&) { return TestResponse::json(detailJson); });
    // Everything under /stall is accepted and never answered; other unrouted paths are not found.
    server.setFallback([](const TestRequest& request) {
        // The 404 is what unknown paths get. With stall set, the status no longer matters, because
        // nothing is sent.
        TestResponse response = TestResponse::text("Not Found", 404);
        response.stall = request.path.startsWith(QLatin1String("/stall"));
        return response;
    });
    // For the owner "slow" the organization lookup fails at once while the user lookup below never
    // ends. That holds fetchOwner in its second attempt for as long as the cancel test needs.
    server.routeJson(QStringLiteral("/api/organizations/slow/overview"), "{}", 404);
    server.route(QStringLiteral("/api/users/slow/overview"), [](const TestRequest&) {
        TestResponse response;
        response.stall = true;
        return response;
    });
}

// Lets a test compare the whole request log with what its own row caused, without subtracting
// earlier requests.
void TestHuggingFaceAPI::init()
{
    server.clearLog();
}

void TestHuggingFaceAPI::searchQuery_data()
{
    QTest::addColumn<std::optional<QString>>("query");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("search");   // the value the server decodes; null: no search item

    const QString mostDownloaded = QStringLiteral("sort=downloads&direction=-1");
    // Every search asks for the properties a row shows, its size among them.
    const QString expanded = QStringLiteral("&expand=downloads&expand=likes&expand=library_name&expand=pipeline_tag"
                                            "&expand=tags&expand=usedStorage");
    const auto target = [expanded](int limit, const QString& tail) -> QString {
        return QStringLiteral("/api/models?pipeline_tag=text-generation&limit=%1&").arg(limit) + tail + expanded;
    };
    QTest::newRow("no query") << std::optional<QString>() << 30 << target(30, mostDownloaded) << QString();
    QTest::newRow("empty") << std::optional<QString>(QString()) << 30 << target(30, mostDownloaded) << QString();
    QTest::newRow("blanks only") << std::optional<QString>(QStringLiteral("  ")) << 30 << target(30, mostDownloaded)
                                 << QString();
    QTest::newRow("blanks and newlines") << std::optional<QString>(QStringLiteral("\t\n \n")) << 5
                                         << target(5, mostDownloaded) << QString();
    QTest::newRow("word with blanks around") << std::optional<QString>(QStringLiteral(" word ")) << 30
                                             << target(30, QStringLiteral("search=word")) << QStringLiteral("word");
    QTest::newRow("plus, ampersand and equals")
        << std::optional<QString>(QStringLiteral("c++ & rust=fast")) << 30
        << target(30, QStringLiteral("search=c%2B%2B%20%26%20rust%3Dfast")) << QStringLiteral("c++ & rust=fast");
    QTest::newRow("percent and hash") << std::optional<QString>(QStringLiteral("50% #1")) << 30
                                      << target(30, QStringLiteral("search=50%25%20%231")) << QStringLiteral("50% #1");
    QTest::newRow("non-ASCII") << std::optional<QString>(QStringLiteral("Größe 日本")) << 30
                               << target(30, QStringLiteral("search=Gr%C3%B6%C3%9Fe%20%E6%97%A5%E6%9C%AC"))
                               << QStringLiteral("Größe 日本");
}

// Checks the query twice: as raw text on the wire, and as the value the server gets after decoding
// it.
void TestHuggingFaceAPI::searchQuery()
{
    QFETCH(std::optional<QString>, query);
    QFETCH(int, limit);
    QFETCH(QString, target);
    QFETCH(QString, search);

    // An empty JSON array is a successful search without results, not an error.
    server.routeJson(QStringLiteral("/api/models"), "[]");
    const auto delivery = await<SearchOutcome>(HuggingFaceAPI::searchModels(query, limit));
    QVERIFY(delivery.outcome && delivery.outcome->ok());
    QVERIFY(delivery.outcome->value().isEmpty());

    const QList<TestRequest> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    // Compared as raw text, so the order of the query items and the style of the escapes count
    // too.
    QCOMPARE(QString::fromUtf8(requests[0].target), target);
    QCOMPARE(requests[0].header("accept"), QByteArray("application/json"));
    // Uses isNull, not isEmpty, because a null string in the row stands for "no search item"; a
    // request with an empty search item would fail here.
    QCOMPARE(requests[0].query.hasQueryItem(QStringLiteral("search")), !search.isNull());
    if (!search.isNull())
        QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded), search);
}

// The hub may send more results than asked for, in its own order: nothing is dropped or sorted.
void TestHuggingFaceAPI::searchKeepsTheHubsListWhole()
{
    // Three results for a limit of 2, in an order that follows neither the ids nor the downloads.
    // Cutting the list or sorting it by either would change the ids compared below.
    server.routeJson(QStringLiteral("/api/models"),
                     R"([{"id":"zeta/Z-1B","downloads":5},{"id":"acme/Corvid-8B","likes":9},{"id":"mid/M"}])");
    const auto delivery = await<SearchOutcome>(HuggingFaceAPI::searchModels(QStringLiteral("m"), 2));
    QVERIFY(delivery.outcome && delivery.outcome->ok());
    QStringList ids;
    for (const HFModelSummary& summary : delivery.outcome->value())
        ids.append(summary.id);
    QCOMPARE(ids, (QStringList{"zeta/Z-1B", "acme/Corvid-8B", "mid/M"}));
    // Only the second entry has a likes key, so this also shows that the value stays with the
    // model it came with.
    QCOMPARE(delivery.outcome->value().at(1).likes, std::optional<qint64>(9));
}

// The "/" between publisher and name stays a path separator, while characters with a meaning of
// their own in a URL are escaped.
void TestHuggingFaceAPI::detailPath_data()
{
    QTest::addColumn<QString>("repoID");
    QTest::addColumn<QString>("target");

    QTest::newRow("publisher and name") << QStringLiteral("org/model") << QStringLiteral("/api/models/org/model");
    // Unescaped, "#" would start the fragment and "?" the query, and the hub would be asked for a
    // shorter, different path. They become %23 and %3F, and the blank becomes %20.
    QTest::newRow("characters a path cannot hold")
        << QStringLiteral("acme/Corvid 8B#v2?x") << QStringLiteral("/api/models/acme/Corvid%208B%23v2%3Fx");
}

void TestHuggingFaceAPI::detailPath()
{
    QFETCH(QString, repoID);
    QFETCH(QString, target);

    // Routes are given as decoded paths, so the repository ID is appended as it is. The encoding
    // is checked through the request log, which holds the target as it was sent.
    server.routeJson(QStringLiteral("/api/models/") + repoID, detailJson);
    const auto delivery = await<DetailOutcome>(HuggingFaceAPI::fetchModelDetail(repoID));
    QVERIFY(delivery.outcome && delivery.outcome->ok());
    QCOMPARE(server.requestLog(), QStringList{QStringLiteral("GET ") + target});
    QCOMPARE(server.requests().value(0).header("accept"), QByteArray("application/json"));
}

void TestHuggingFaceAPI::detailOutcome_data()
{
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<QString>("error");   // the description shown to the user; empty: success
    QTest::addColumn<int>("kind");

    const int none = -1;
    QTest::newRow("detail") << TestResponse::json(detailJson) << QString() << none;
    QTest::newRow("redirect to a renamed repository")
        << TestResponse::redirect("/api/models/acme/Corvid-8B", 307) << QString() << none;
    QTest::newRow("html page") << TestResponse::text("<!DOCTYPE html><html><body>Down</body></html>", 200, "text/html")
                               << QStringLiteral("Couldn't read HuggingFace's response.")
                               << int(APIError::Kind::decoding);
    QTest::newRow("sibling without rfilename")
        << TestResponse::json(R"({"siblings":[{"size":1}]})") << QStringLiteral("Couldn't read HuggingFace's response.")
        << int(APIError::Kind::decoding);
    QTest::newRow("server error") << TestResponse::text("Internal error", 500)
                                  << QStringLiteral("HuggingFace returned HTTP 500.") << int(APIError::Kind::http);
    QTest::newRow("not found") << TestResponse::json(R"({"error":"Repository not found"})", 404)
                               << QStringLiteral("HuggingFace returned HTTP 404.") << int(APIError::Kind::http);
    // What the hub answers an anonymous request for a repository that does not exist or is private.
    QTest::newRow("unknown or private") << TestResponse::json(R"({"error":"Invalid username or password."})", 401)
                                        << QStringLiteral("Hugging Face has no such public model: it does not exist, "
                                                          "or it is private. For a private model, put an access "
                                                          "token of its account in HF_TOKEN or in the file ") +
                                               hubTokenFilePath() + QLatin1Char('.')
                                        << int(APIError::Kind::http);
    QTest::newRow("rate limited") << TestResponse::text("slow down", 429)
                                  << QStringLiteral("HuggingFace returned HTTP 429.") << int(APIError::Kind::http);
    TestResponse cut = TestResponse::json(detailJson);
    cut.cutAfter = 20;
    QTest::newRow("connection dropped mid-body")
        << cut << QStringLiteral("Couldn't reach HuggingFace.") << int(APIError::Kind::network);
}

// Expects either the parsed detail or the matching error, and in both cases a single report
// followed by the release of the call.
void TestHuggingFaceAPI::detailOutcome()
{
    QFETCH(TestResponse, response);
    QFETCH(QString, error);
    QFETCH(int, kind);

    // Each row registers the same path again with its own response. The response is captured by
    // value because the handler stays with the server after this function returns.
    server.route(QStringLiteral("/api/models/acme/answer"), [response](const TestRequest&) { return response; });
    const auto delivery = await<DetailOutcome>(HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/answer")));
    QVERIFY(delivery.outcome);
    // Success is turned into an empty string, so one comparison covers both cases, and a mismatch
    // prints the unexpected error text.
    QCOMPARE(delivery.outcome->ok() ? QString() : describe(delivery.outcome->error()), error);
    if (delivery.outcome->ok()) {
        const HFModelDetail& detail = delivery.outcome->value();
        QCOMPARE(detail.sha, std::optional<QString>(QStringLiteral("c0ffee")));
        QCOMPARE(detail.usedStorage, std::optional<qint64>(4096));
    } else {
        QCOMPARE(int(delivery.outcome->error().kind), kind);
        // The status code is compared only for http errors, against the status the server was told
        // to send.
        if (delivery.outcome->error().kind == APIError::Kind::http)
            QCOMPARE(delivery.outcome->error().statusCode, response.status);
    }

    QTest::qWait(50);   // a second emission would come from the event loop
    QCOMPARE(delivery.emissions, 1);
    QVERIFY(delivery.released);
}

namespace {

// What the hub sends with a throttled answer (its rate-limit fields are on every answer).
TestResponse throttled(int status, const QByteArray& rateLimit, const QByteArray& retryAfter = {})
{
    TestResponse response =
        status == 429 ? TestResponse::json(R"({"error":"We had to rate limit your IP (…). …","retryAfter":48})", 429)
                      : TestResponse::text("Service Unavailable", status);
    response.withHeader("RateLimit", rateLimit).withHeader("RateLimit-Policy", R"("fixed window";"api";q=500;w=300)");
    if (!retryAfter.isEmpty())
        response.withHeader("Retry-After", retryAfter);
    return response;
}

}   // namespace

void TestHuggingFaceAPI::busyHubIsAskedAgain_data()
{
    QTest::addColumn<QList<TestResponse>>("answers");   // in turn; the last one repeats
    QTest::addColumn<bool>("search");   // the search, else the detail
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("leastMs");   // the least time the call takes
    QTest::addColumn<QString>("error");   // empty: success

    const QByteArray spent = R"("api";r=0;t=1)";
    const QByteArray left = R"("api";r=499;t=250)";
    const TestResponse detail = TestResponse::json(detailJson).withHeader("RateLimit", left);
    const TestResponse results = TestResponse::json(R"([{"_id":"0","id":"acme/A-7B"}])");
    QTest::newRow("503, then the answer")
        << QList<TestResponse>{throttled(503, left), detail} << false << 2 << 950 << QString();
    QTest::newRow("429 with a spent bucket")
        << QList<TestResponse>{throttled(429, spent), detail} << false << 2 << 950 << QString();
    QTest::newRow("search: 429, then the results")
        << QList<TestResponse>{throttled(429, spent), results} << true << 2 << 950 << QString();
    QTest::newRow("Retry-After 0 still waits a second")
        << QList<TestResponse>{throttled(429, left, "0"), detail} << false << 2 << 950 << QString();
    QTest::newRow("busy every time: a bounded number of tries")
        << QList<TestResponse>{throttled(503, spent)} << false << 3 << 1900
        << QStringLiteral("HuggingFace returned HTTP 503.");
    QTest::newRow("a wait past the bound ends the call at once")
        << QList<TestResponse>{throttled(429, R"("api";r=0;t=250)"), detail} << false << 1 << 0
        << QStringLiteral("HuggingFace returned HTTP 429.");
    QTest::newRow("a refusal is not asked again")
        << QList<TestResponse>{TestResponse::json(R"({"error":"Repository not found"})", 404)
                                   .withHeader("X-Error-Code", "RepoNotFound")
                                   .withHeader("X-Error-Message", "Repository not found"),
                               detail}
        << false << 1 << 0 << QString();
}

void TestHuggingFaceAPI::busyHubIsAskedAgain()
{
    QFETCH(QList<TestResponse>, answers);
    QFETCH(bool, search);
    QFETCH(int, requests);
    QFETCH(int, leastMs);
    QFETCH(QString, error);

    auto asked = std::make_shared<int>(0);
    const auto answer = [answers, asked](const TestRequest&) {
        return answers.value(std::min<int>((*asked)++, answers.size() - 1));
    };
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    QString shown;
    if (search) {
        server.route(QStringLiteral("/api/models"), answer);
        const auto delivery = await<SearchOutcome>(HuggingFaceAPI::searchModels(QStringLiteral("a"), 30));
        QVERIFY(delivery.outcome);
        ok = delivery.outcome->ok();
        shown = ok ? QString() : describe(delivery.outcome->error());
    } else {
        server.route(QStringLiteral("/api/models/acme/busy"), answer);
        const auto delivery = await<DetailOutcome>(HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/busy")));
        QVERIFY(delivery.outcome);
        ok = delivery.outcome->ok();
        shown = ok ? QString() : describe(delivery.outcome->error());
    }
    if (!error.isEmpty())
        QCOMPARE(shown, error);
    else if (requests > 1)
        QVERIFY2(ok, qPrintable(shown));
    QCOMPARE(server.requestLog().size(), requests);
    QVERIFY2(clock.elapsed() >= leastMs, qPrintable(QString::number(clock.elapsed())));
}

// A call cancelled while it waits to ask again (a newer search replaced it) asks nothing more.
void TestHuggingFaceAPI::cancelledCallWaitsNoMore()
{
    server.route(QStringLiteral("/api/models"), [](const TestRequest&) { return throttled(429, R"("api";r=0;t=1)"); });
    const QPointer<HubCall> call = HuggingFaceAPI::searchModels(QStringLiteral("old"), 30);
    const std::unique_ptr<QSignalSpy> finished = spyOnFinished(call);
    QTRY_COMPARE(server.requestLog().size(), 1);
    QTest::qWait(100);
    call->cancel();
    QTest::qWait(1300);
    QCOMPARE(server.requestLog().size(), 1);
    QCOMPARE(finished->count(), 0);
    QVERIFY(call.isNull());
}

void TestHuggingFaceAPI::repoFilesRequest_data()
{
    QTest::addColumn<QString>("repoID");
    QTest::addColumn<std::optional<QString>>("revision");
    QTest::addColumn<QString>("path");   // the path the server decodes
    QTest::addColumn<QString>("target");   // what went on the wire

    QTest::newRow("default branch") << QStringLiteral("acme/Corvid-8B-GGUF") << std::optional<QString>()
                                    << QStringLiteral("/api/models/acme/Corvid-8B-GGUF")
                                    << QStringLiteral("/api/models/acme/Corvid-8B-GGUF");
    QTest::newRow("commit") << QStringLiteral("acme/Corvid-8B-GGUF")
                            << std::optional<QString>(QStringLiteral("9f3c2a1b4d5e6f708192a3b4c5d6e7f809a1b2c3"))
                            << QStringLiteral("/api/models/acme/Corvid-8B-GGUF/revision/"
                                              "9f3c2a1b4d5e6f708192a3b4c5d6e7f809a1b2c3")
                            << QStringLiteral("/api/models/acme/Corvid-8B-GGUF/revision/"
                                              "9f3c2a1b4d5e6f708192a3b4c5d6e7f809a1b2c3");
    // A revision is one segment: the "/" of a branch name must not become a path separator.
    QTest::newRow("branch with slashes") << QStringLiteral("acme/Corvid-8B-GGUF")
                                         << std::optional<QString>(QStringLiteral("refs/pr/1"))
                                         << QStringLiteral("/api/models/acme/Corvid-8B-GGUF/revision/refs/pr/1")
                                         << QStringLiteral("/api/models/acme/Corvid-8B-GGUF/revision/refs%2Fpr%2F1");
    QTest::newRow("characters a path cannot hold")
        << QStringLiteral("acme/Corvid 8B#v2?x") << std::optional<QString>(QStringLiteral("v1 ?#"))
        << QStringLiteral("/api/models/acme/Corvid 8B#v2?x/revision/v1 ?#")
        << QStringLiteral("/api/models/acme/Corvid%208B%23v2%3Fx/revision/v1%20%3F%23");
}

// The commit comes from the detail (at the revision asked for), the files from the tree of that commit.
void TestHuggingFaceAPI::repoFilesRequest()
{
    QFETCH(QString, repoID);
    QFETCH(std::optional<QString>, revision);
    QFETCH(QString, path);
    QFETCH(QString, target);

    const QString commit = QStringLiteral("9f3c2a1b4d5e6f708192a3b4c5d6e7f809a1b2c3");
    server.routeJson(path, repoFilesJson);
    server.routeJson(QStringLiteral("/api/models/") + repoID + QStringLiteral("/tree/") + commit, repoTreeJson);
    const auto delivery = await<RepoFilesOutcome>(HuggingFaceAPI::fetchRepoFiles(repoID, revision));
    QVERIFY(delivery.outcome && delivery.outcome->ok());
    const QString tree = QString::fromLatin1(
        HuggingFaceAPI::repoTreeURL(repoID, commit).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    QVERIFY(tree.endsWith(QStringLiteral("/tree/") + commit + QStringLiteral("?recursive=true&expand=false")));
    QCOMPARE(server.requestLog(), (QStringList{QStringLiteral("GET ") + target, QStringLiteral("GET ") + tree}));
    QCOMPARE(server.requests().value(1).header("accept"), QByteArray("application/json"));
    QCOMPARE(delivery.outcome->value().siblings.size(), 2);
    QCOMPARE(delivery.outcome->value().sha, std::optional<QString>(commit));
}

void TestHuggingFaceAPI::repoFilesOutcome_data()
{
    QTest::addColumn<TestResponse>("response");   // the tree's answer
    QTest::addColumn<QStringList>("files");   // "path size sha256" per file ("-" for none); empty: failure
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("kind");

    const int none = -1;
    QTest::newRow("files, lfs and folders")
        << TestResponse::json(repoTreeJson)
        << QStringList{"README.md 5034 -", "Q4_K_M/corvid-8b-Q4_K_M-00001-of-00002.gguf 3000000000 "
                                           "7fe3b1a2c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f"}
        << QString() << none;
    QTest::newRow("an empty repository") << TestResponse::json("[]") << QStringList() << QString() << none;
    QTest::newRow("not a list") << TestResponse::json(R"({"sha":"c0ffee"})") << QStringList()
                                << QStringLiteral("Couldn't read HuggingFace's response.")
                                << int(APIError::Kind::decoding);
    QTest::newRow("negative size") << TestResponse::json(R"([{"type":"file","oid":"ab","size":-5,"path":"a.gguf"}])")
                                   << QStringList() << QStringLiteral("Couldn't read HuggingFace's response.")
                                   << int(APIError::Kind::decoding);
    QTest::newRow("entry without path") << TestResponse::json(R"([{"type":"file","oid":"ab","size":5}])")
                                        << QStringList() << QStringLiteral("Couldn't read HuggingFace's response.")
                                        << int(APIError::Kind::decoding);
    QTest::newRow("revision not found") << TestResponse::json(R"({"error":"Invalid rev id: 9f3c2a1b"})", 404)
                                               .withHeader("X-Error-Code", "RevisionNotFound")
                                               .withHeader("X-Error-Message", "Invalid rev id: 9f3c2a1b")
                                        << QStringList()
                                        << QStringLiteral("Hugging Face has no such revision of this model.")
                                        << int(APIError::Kind::http);
    TestResponse cut = TestResponse::json(repoTreeJson);
    cut.cutAfter = 40;
    QTest::newRow("connection dropped mid-body")
        << cut << QStringList() << QStringLiteral("Couldn't reach HuggingFace.") << int(APIError::Kind::network);
}

void TestHuggingFaceAPI::repoFilesOutcome()
{
    QFETCH(TestResponse, response);
    QFETCH(QStringList, files);
    QFETCH(QString, error);
    QFETCH(int, kind);

    server.routeJson(QStringLiteral("/api/models/acme/files"), repoFilesJson);
    server.route(QStringLiteral("/api/models/acme/files/tree/9f3c2a1b4d5e6f708192a3b4c5d6e7f809a1b2c3"),
                 [response](const TestRequest&) { return response; });
    const auto delivery = await<RepoFilesOutcome>(HuggingFaceAPI::fetchRepoFiles(QStringLiteral("acme/files")));
    QVERIFY(delivery.outcome);
    QCOMPARE(delivery.outcome->ok() ? QString() : describe(delivery.outcome->error()), error);
    if (delivery.outcome->ok()) {
        QStringList seen;
        for (const HFRepoFiles::File& file : delivery.outcome->value().siblings) {
            const std::optional<qint64> bytes = file.byteCount();
            seen.append(file.rfilename + QLatin1Char(' ') + (bytes ? QString::number(*bytes) : QStringLiteral("?")) +
                        QLatin1Char(' ') + (file.lfs ? file.lfs->sha256 : QStringLiteral("-")));
        }
        QCOMPARE(seen, files);
    } else {
        QCOMPARE(int(delivery.outcome->error().kind), kind);
    }
    QTest::qWait(50);   // a second emission would come from the event loop
    QCOMPARE(delivery.emissions, 1);
    QVERIFY(delivery.released);
}

// The hub cuts "siblings" short for large repositories; the tree lists every file, a thousand to a
// page, each page naming the next by Link. A next page elsewhere, or one asked before, is no listing.
void TestHuggingFaceAPI::repoFilesFollowTheTreesPages_data()
{
    QTest::addColumn<QString>("next");   // the Link of the first page; empty: the hub's own pages
    QTest::addColumn<int>("files");   // -1: failure
    QTest::newRow("3 001 files in four pages") << QString() << 3001;
    QTest::newRow("next page on another origin")
        << QStringLiteral("http://127.0.0.2:1/api/models/acme/big/tree/x") << -1;
    QTest::newRow("next page is the same page") << QStringLiteral("self") << -1;
}

void TestHuggingFaceAPI::repoFilesFollowTheTreesPages()
{
    QFETCH(QString, next);
    QFETCH(int, files);
    const QString repo = QStringLiteral("acme/big-") + QString::number(QTest::currentDataTag()[0]);
    const QString commit = QStringLiteral("0c0ffee0c0ffee0c0ffee0c0ffee0c0ffee0c0ff");
    QJsonArray siblings;
    QList<HubTreeEntry> entries;
    for (int i = 0; i < 3001; ++i) {
        const QString name = QStringLiteral("shards/part-%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        if (i < 1000)
            siblings.append(QJsonObject{{QStringLiteral("rfilename"), name}});
        entries.append({name, gitBlobId(name.toUtf8()), i, std::nullopt});
    }
    server.routeJson(QStringLiteral("/api/models/") + repo,
                     QJsonDocument(QJsonObject{{QStringLiteral("id"), repo},
                                               {QStringLiteral("sha"), commit},
                                               {QStringLiteral("siblings"), siblings}})
                         .toJson(QJsonDocument::Compact));
    const QString treePath = QStringLiteral("/api/models/") + repo + QStringLiteral("/tree/") + commit;
    if (next.isEmpty()) {
        serveHubTree(server, repo, commit, entries);
    } else {
        const QByteArray link = next == QLatin1String("self")
                                    ? server.url(treePath).toEncoded() + "?recursive=true&expand=false"
                                    : next.toUtf8();
        server.route(treePath, [link, entries](const TestRequest&) {
            return TestResponse::json(hubTreeJson(entries.mid(0, 1000)))
                .withHeader("Link", "<" + link + ">; rel=\"next\"");
        });
    }
    const auto delivery = await<RepoFilesOutcome>(HuggingFaceAPI::fetchRepoFiles(repo));
    QVERIFY(delivery.outcome);
    if (files < 0) {
        QVERIFY(!delivery.outcome->ok());
        QCOMPARE(int(delivery.outcome->error().kind), int(APIError::Kind::badResponse));
        return;
    }
    QVERIFY(delivery.outcome->ok());
    const QList<HFRepoFiles::File>& listed = delivery.outcome->value().siblings;
    QCOMPARE(listed.size(), files);
    QCOMPARE(listed.last().rfilename, QStringLiteral("shards/part-03000.bin"));
    QCOMPARE(listed.last().size, std::optional<qint64>(3000));
    QCOMPARE(server.requestLog().size(), 1 + 4);
}

void TestHuggingFaceAPI::owner_data()
{
    QTest::addColumn<TestResponse>("organization");
    QTest::addColumn<TestResponse>("user");
    QTest::addColumn<QString>("fullname");   // empty: a failure expected
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>(
        "requests");   // the organization's (a server error is asked HubRetry::maxTries times), then the user's

    const TestResponse org = TestResponse::json(R"({"fullname":"Acme Research","avatarUrl":"https://a/x.png"})");
    const TestResponse person = TestResponse::json(R"({"fullname":"Jane Doe","numFollowers":3})");
    const TestResponse notFound = TestResponse::json(R"({"error":"Not found"})", 404);
    const TestResponse html = TestResponse::text("<html></html>", 200, "text/html");

    QTest::newRow("organization") << org << person << QStringLiteral("Acme Research") << QString() << 1;
    QTest::newRow("user after 404") << notFound << person << QStringLiteral("Jane Doe") << QString() << 2;
    QTest::newRow("user after html") << html << person << QStringLiteral("Jane Doe") << QString() << 2;
    QTest::newRow("user after server error") << TestResponse::text("oops", 500) << person << QStringLiteral("Jane Doe")
                                             << QString() << HubRetry::maxTries + 1;
    QTest::newRow("both 404") << notFound << notFound << QString() << QStringLiteral("HuggingFace returned HTTP 404.")
                              << 2;
    QTest::newRow("second error wins") << TestResponse::text("oops", 500) << TestResponse::text("no", 403) << QString()
                                       << QStringLiteral("HuggingFace returned HTTP 403.") << HubRetry::maxTries + 1;
    QTest::newRow("user answer unreadable") << notFound << TestResponse::json(R"({"fullname":3})") << QString()
                                            << QStringLiteral("Couldn't read HuggingFace's response.") << 2;
}

void TestHuggingFaceAPI::owner()
{
    QFETCH(TestResponse, organization);
    QFETCH(TestResponse, user);
    QFETCH(QString, fullname);
    QFETCH(QString, error);
    QFETCH(int, requests);

    server.route(QStringLiteral("/api/organizations/acme/overview"),
                 [organization](const TestRequest&) { return organization; });
    server.route(QStringLiteral("/api/users/acme/overview"), [user](const TestRequest&) { return user; });

    const auto delivery = await<OwnerOutcome>(HuggingFaceAPI::fetchOwner(QStringLiteral("acme")));
    QVERIFY(delivery.outcome);
    if (fullname.isEmpty()) {
        QVERIFY(!delivery.outcome->ok());
        QCOMPARE(describe(delivery.outcome->error()), error);
    } else {
        QVERIFY(delivery.outcome->ok());
        QCOMPARE(delivery.outcome->value().fullname, std::optional<QString>(fullname));
    }
    QStringList expectedLog(requests - 1, QStringLiteral("GET /api/organizations/acme/overview"));
    expectedLog.append(QStringLiteral("GET /api/users/acme/overview"));
    if (requests == 1)
        expectedLog = QStringList{QStringLiteral("GET /api/organizations/acme/overview")};
    QCOMPARE(server.requestLog(), expectedLog);
    for (const TestRequest& request : server.requests())
        QCOMPARE(request.header("accept"), QByteArray("application/json"));
}

// Two ways of being out of reach: a port that refuses the connection at once, and a server that
// accepts it and stays silent until a timeout ends the call.
void TestHuggingFaceAPI::unreachableHub_data()
{
    QTest::addColumn<QByteArray>("endpoint");

    QTest::newRow("refused connection") << QByteArray("http://127.0.0.1:") + QByteArray::number(closedPort());
    // The endpoint's path becomes a prefix of every request path, giving "/stall/api/...", which
    // the server's fallback leaves unanswered.
    QTest::newRow("stalled server") << server.url(QStringLiteral("/stall")).toEncoded();
}

// Every API operation turns a hub that cannot be reached into a network error, within its timeout.
void TestHuggingFaceAPI::unreachableHub()
{
    QFETCH(QByteArray, endpoint);

    // Has to exist before the first call is started, and stays in force for all four.
    const ShortTimeouts shortTimeouts;
    const EndpointVariable scoped(endpoint);
    // The calls run one after another, each awaited to its end, so with a stalled server their
    // timeouts add up.
    const auto search = await<SearchOutcome>(HuggingFaceAPI::searchModels(QStringLiteral("x"), 30));
    const auto detail = await<DetailOutcome>(HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/Corvid-8B")));
    const auto owner = await<OwnerOutcome>(HuggingFaceAPI::fetchOwner(QStringLiteral("acme")));
    const auto files = await<RepoFilesOutcome>(HuggingFaceAPI::fetchRepoFiles(QStringLiteral("acme/Corvid-8B")));
    // A call that never reported becomes an empty optional here, so the check in the loop fails
    // cleanly where reading a missing outcome would be undefined.
    for (const std::optional<APIError>& error :
         {search.outcome ? std::optional(search.outcome->error()) : std::nullopt,
          detail.outcome ? std::optional(detail.outcome->error()) : std::nullopt,
          owner.outcome ? std::optional(owner.outcome->error()) : std::nullopt,
          files.outcome ? std::optional(files.outcome->error()) : std::nullopt}) {
        QVERIFY(error);
        QCOMPARE(int(error->kind), int(APIError::Kind::network));
        QCOMPARE(error->description(), QStringLiteral("Couldn't reach HuggingFace."));
    }
}

// Endpoints that cannot serve as an HTTP base: two with another scheme, and one that has text
// after the port number.
void TestHuggingFaceAPI::invalidEndpoint_data()
{
    QTest::addColumn<QByteArray>("endpoint");

    // Uses the port of the running test server, so the scheme is the only thing wrong with it.
    QTest::newRow("other scheme") << QByteArray("ftp://127.0.0.1:") + QByteArray::number(server.port());
    QTest::newRow("file url") << QByteArray("file:///tmp");
    QTest::newRow("not a url") << QByteArray("http://127.0.0.1:") + QByteArray::number(server.port()) + " x";
}

// The hub's own error, and no request reaches anything.
void TestHuggingFaceAPI::invalidEndpoint()
{
    QFETCH(QByteArray, endpoint);

    const EndpointVariable scoped(endpoint);
    const auto search = await<SearchOutcome>(HuggingFaceAPI::searchModels(std::nullopt, 30));
    const auto detail = await<DetailOutcome>(HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/Corvid-8B")));
    const auto owner = await<OwnerOutcome>(HuggingFaceAPI::fetchOwner(QStringLiteral("acme")));
    const auto files = await<RepoFilesOutcome>(
        HuggingFaceAPI::fetchRepoFiles(QStringLiteral("acme/Corvid-8B"), QStringLiteral("main")));
    // These four checks must come before the loop, which reads the error of every outcome without
    // testing for it.
    QVERIFY(search.outcome && !search.outcome->ok());
    QVERIFY(detail.outcome && !detail.outcome->ok());
    QVERIFY(owner.outcome && !owner.outcome->ok());
    QVERIFY(files.outcome && !files.outcome->ok());
    for (const APIError& error :
         {search.outcome->error(), detail.outcome->error(), owner.outcome->error(), files.outcome->error()}) {
        // The kind differs from that of an unreachable hub, although the text shown to the user is
        // the same.
        QCOMPARE(int(error.kind), int(APIError::Kind::badResponse));
        QCOMPARE(error.description(), QStringLiteral("Couldn't reach HuggingFace."));
    }
    // Calls that fail before sending anything still have to delete themselves, just like those
    // that went over the network.
    QVERIFY(search.released && detail.released && owner.released && files.released);
    QCOMPARE(server.requestLog(), QStringList());
}

// An endpoint may have a path of its own. With "/mirror/" as the base, the request goes to
// "/mirror/api/models/...": the prefix is kept, and its trailing slash does not lead to a doubled
// one.
void TestHuggingFaceAPI::endpointWithPathPrefix()
{
    const EndpointVariable scoped(server.url(QStringLiteral("/mirror/")).toEncoded());
    server.routeJson(QStringLiteral("/mirror/api/models/acme/Corvid-8B"), detailJson);
    const auto delivery = await<DetailOutcome>(HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/Corvid-8B")));
    QVERIFY(delivery.outcome && delivery.outcome->ok());
    QCOMPARE(server.requestLog(), QStringList{"GET /mirror/api/models/acme/Corvid-8B"});
}

// Each row holds a function that starts the call, not the call itself, because the data function
// runs before the test has set its endpoint.
void TestHuggingFaceAPI::cancel_data()
{
    QTest::addColumn<QByteArray>("endpoint");   // empty: the test server
    QTest::addColumn<Starter>("start");
    QTest::addColumn<int>("requestsBeforeCancel");
    // Only requests whose line holds this text count: a late request of an earlier test must not.
    QTest::addColumn<QString>("requestsMatching");

    // With this endpoint a request reaches the server but never finishes, which gives the test
    // time to cancel it in flight.
    const QByteArray stalling = server.url(QStringLiteral("/stall")).toEncoded();
    QTest::newRow("detail cancelled at once")
        << QByteArray() << Starter([] { return HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/Corvid-8B")); })
        << 0 << QStringLiteral("GET /api/models/acme/Corvid-8B");
    QTest::newRow("detail in flight") << stalling << Starter([] {
        return HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/Corvid-8B"));
    }) << 1 << QStringLiteral("/stall");
    QTest::newRow("files in flight") << stalling << Starter([] {
        return HuggingFaceAPI::fetchRepoFiles(QStringLiteral("acme/Corvid-8B"));
    }) << 1 << QStringLiteral("/stall");
    QTest::newRow("search in flight") << stalling
                                      << Starter([] { return HuggingFaceAPI::searchModels(std::nullopt, 30); }) << 1
                                      << QStringLiteral("/stall");
    // Expects 2 requests before cancelling: the organization lookup, answered with 404, and the
    // user lookup, which stalls.
    QTest::newRow("owner during its second attempt")
        << QByteArray() << Starter([] { return HuggingFaceAPI::fetchOwner(QStringLiteral("slow")); }) << 2
        << QStringLiteral("/slow/overview");
    // The endpoint is refused without a request, so the error is known but not yet reported when
    // the call is cancelled. Cancelling has to hold back that report as well.
    QTest::newRow("error already decided")
        << QByteArray("ftp://nowhere") << Starter([] { return HuggingFaceAPI::fetchOwner(QStringLiteral("x")); }) << 0
        << QStringLiteral("/x/overview");
    // Avatars are fetched from the URL given, not from the endpoint, so this row needs the
    // stalling address in the call itself, and the lambda captures this to get at the server.
    QTest::newRow("avatar in flight") << QByteArray() << Starter([this] {
        return HuggingFaceAPI::fetchAvatarImage(server.url("/stall"));
    }) << 1 << QStringLiteral("/stall");
    // Here the pending result is a null image decided without a request, the avatar counterpart of
    // the row with the refused endpoint.
    QTest::newRow("avatar of a non-http url")
        << QByteArray() << Starter([] { return HuggingFaceAPI::fetchAvatarImage(QUrl("file:///etc/hostname")); }) << 0
        << QStringLiteral("hostname");
}

// A cancelled call must never emit finished, must send no further request once it was in flight,
// and must still delete itself.
void TestHuggingFaceAPI::cancel()
{
    QFETCH(QByteArray, endpoint);
    QFETCH(Starter, start);
    QFETCH(int, requestsBeforeCancel);
    QFETCH(QString, requestsMatching);
    const auto matchingRequests = [this, &requestsMatching] {
        return server.requestLog().filter(requestsMatching).size();
    };

    // An empty column stands for the normal test server, so rows that need no special endpoint can
    // leave it out.
    const EndpointVariable scoped(endpoint.isEmpty() ? server.url(QStringLiteral("/")).toEncoded() : endpoint);
    // A guarded pointer, because the call deletes itself after being cancelled and the end of the
    // test waits for just that.
    const QPointer<HubCall> call = start();
    // Attached before the event loop runs again, so that even a report already waiting in the
    // queue would be counted.
    const std::unique_ptr<QSignalSpy> finished = spyOnFinished(call);
    QVERIFY(finished && finished->isValid());
    // A call cancelled at once is cancelled before anything is awaited: the network thread may already
    // have sent its request, and waiting to see none would race it.
    if (requestsBeforeCancel > 0)
        QTRY_COMPARE(matchingRequests(), requestsBeforeCancel);
    // Called twice without returning to the event loop in between. The object therefore has to
    // survive its own cancel and may delete itself only later.
    call->cancel();
    call->cancel();   // harmless twice

    // Runs the event loop for a while, so that a report or a follow-up request still under way has
    // time to appear before the checks.
    QTest::qWait(100);
    QCOMPARE(finished->count(), 0);
    // A call cancelled in flight sends nothing more. (One cancelled at once may still have put its
    // request on the wire from the network thread; what matters is that it never reports.)
    if (requestsBeforeCancel > 0)
        QCOMPARE(matchingRequests(), requestsBeforeCancel);
    QTRY_VERIFY(call.isNull());
}

// An avatar that cannot be loaded is reported as a null image, not as an error, so the rows differ
// only in the expected size.
void TestHuggingFaceAPI::avatar_data()
{
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<QSize>("size");   // invalid: a null image

    const QByteArray png = pngBytes(QSize(3, 2));
    QTest::newRow("png") << TestResponse::text(png, 200, "image/png") << QSize(3, 2);
    // The status is not considered: if the body decodes as an image, it is used, even under a 500.
    QTest::newRow("png under an error status") << TestResponse::text(png, 500, "image/png") << QSize(3, 2);
    QTest::newRow("html 404") << TestResponse::text("<html><body>Not Found</body></html>", 404, "text/html") << QSize();
    // The declared content type does not help either, because the bytes themselves have to decode.
    QTest::newRow("not an image") << TestResponse::text("hello", 200, "image/png") << QSize();
    TestResponse cut = TestResponse::text(png, 200, "image/png");
    // Half of the file includes the PNG signature at its start, yet the result has to be a null
    // image, not a partly filled one.
    cut.cutAfter = png.size() / 2;
    QTest::newRow("connection dropped mid-body") << cut << QSize();
    TestResponse stalled;
    stalled.stall = true;
    QTest::newRow("stalled server") << stalled << QSize();
}

void TestHuggingFaceAPI::avatar()
{
    QFETCH(TestResponse, response);
    QFETCH(QSize, size);

    // Needed for the stalled row, which ends only when the API's timeout expires.
    const ShortTimeouts shortTimeouts;
    server.route(QStringLiteral("/avatars/acme.png"), [response](const TestRequest&) { return response; });
    const auto delivery =
        await<QImage>(HuggingFaceAPI::fetchAvatarImage(server.url(QStringLiteral("/avatars/acme.png"))));
    QVERIFY(delivery.outcome);
    // A default QSize is invalid, so an invalid size in the row and a null image have to come
    // together.
    QCOMPARE(delivery.outcome->isNull(), !size.isValid());
    if (size.isValid())
        QCOMPARE(delivery.outcome->size(), size);
    QCOMPARE(server.requests().size(), 1);
    // Asks for images, unlike the JSON calls, which send "application/json".
    QCOMPARE(server.requests()[0].header("accept"), QByteArray("image/*"));
}

// URLs that are not absolute http or https addresses. None of them is fetched, yet each call still
// reports a null image.
void TestHuggingFaceAPI::avatarWithoutRequest_data()
{
    QTest::addColumn<QUrl>("url");

    QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/hostname"));
    // Carries a complete 2 by 2 image, so a null result shows that the scheme was refused, not
    // that the data could not be decoded.
    QTest::newRow("data") << QUrl(QStringLiteral("data:image/png;base64,") +
                                  QString::fromLatin1(pngBytes({2, 2}).toBase64()));
    QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1:%1/acme.png").arg(server.port()));
    QTest::newRow("relative") << QUrl(QStringLiteral("avatars/acme.png"));
    QTest::newRow("empty") << QUrl();
}

void TestHuggingFaceAPI::avatarWithoutRequest()
{
    QFETCH(QUrl, url);

    const auto delivery = await<QImage>(HuggingFaceAPI::fetchAvatarImage(url));
    QVERIFY(delivery.outcome);
    QVERIFY(delivery.outcome->isNull());
    // A call that never goes to the network follows the same contract as the others and reports
    // once.
    QCOMPARE(delivery.emissions, 1);
    QCOMPARE(server.requestLog(), QStringList());
}

// Unlike an avatar, a plain download reports an error with a kind, and its body is handed over
// without being parsed.
void TestHuggingFaceAPI::fetchData_data()
{
    QTest::addColumn<QString>("url");
    // A default QByteArray is null and marks a failure. An empty body that was really received
    // would need a non-null empty array here.
    QTest::addColumn<QByteArray>("body");   // null: failure expected
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("requests");

    QTest::newRow("body as sent") << serverURL(QStringLiteral("/raw")) << QByteArray("not json, just bytes") << -1 << 1;
    // The URL is turned down before anything is sent, hence no request at all and the kind
    // badResponse.
    QTest::newRow("file url is no http answer")
        << QStringLiteral("file:///etc/hostname") << QByteArray() << int(APIError::Kind::badResponse) << 0;
    // No route exists for this path, so the server's fallback answers 404.
    QTest::newRow("status outside 2xx") << serverURL(QStringLiteral("/missing")) << QByteArray()
                                        << int(APIError::Kind::http) << 1;
}

void TestHuggingFaceAPI::fetchData()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(int, requests);

    server.route(QStringLiteral("/raw"), [](const TestRequest&) { return TestResponse::text("not json, just bytes"); });
    const auto delivery = await<DataOutcome>(HuggingFaceAPI::fetchData(QUrl(url), 2000));
    QVERIFY(delivery.outcome);
    // Success is expected exactly when the row holds a body.
    QCOMPARE(delivery.outcome->ok(), !body.isNull());
    if (delivery.outcome->ok())
        QCOMPARE(delivery.outcome->value(), body);
    else
        QCOMPARE(int(delivery.outcome->error().kind), kind);
    QCOMPARE(server.requestLog().size(), requests);
}

// The token is meant for the hub's origin, that is, for the same scheme, host and port as the
// endpoint. The rows vary the token and the server that is asked.
void TestHuggingFaceAPI::tokenGoesToTheHubsOriginOnly_data()
{
    QTest::addColumn<QByteArray>("token");   // HF_TOKEN; empty: none at all
    QTest::addColumn<QString>("request");   // "detail", "avatar" (on the hub's origin), "foreign avatar"
    QTest::addColumn<QByteArray>("authorization");   // the header the server saw

    // Blanks and line ends around the token are removed before it goes into the header.
    QTest::newRow("API request") << QByteArray(" hf_secret\n") << "detail" << QByteArray("Bearer hf_secret");
    QTest::newRow("avatar on the hub") << QByteArray("hf_secret") << "avatar" << QByteArray("Bearer hf_secret");
    QTest::newRow("avatar on another origin") << QByteArray("hf_secret") << "foreign avatar" << QByteArray();
    QTest::newRow("no token") << QByteArray() << "detail" << QByteArray();
    // A line break ends a header line in HTTP, so the rest of this value would turn into a header
    // of its own. The whole token is left out instead of being shortened to its first line.
    QTest::newRow("token with a line break inside") << QByteArray("hf_a\r\nX-Injected: 1") << "detail" << QByteArray();
}

void TestHuggingFaceAPI::tokenGoesToTheHubsOriginOnly()
{
    QFETCH(QByteArray, token);
    QFETCH(QString, request);

    // Another port of the same host is another origin.
    TestHttpServer elsewhere;
    QVERIFY(elsewhere.listen());
    const QByteArray png = pngBytes(QSize(1, 1));
    const auto avatarResponse = [png](const TestRequest&) { return TestResponse::text(png, 200, "image/png"); };
    // Both servers offer the same image under the same path, so only the origin differs between
    // the two avatar rows.
    server.route(QStringLiteral("/avatars/token.png"), avatarResponse);
    elsewhere.route(QStringLiteral("/avatars/token.png"), avatarResponse);
    // Names a token file that does not exist, which leaves HF_TOKEN as the only source. An empty
    // column removes that variable altogether instead of setting it to an empty value.
    const ScopedEnvironment environment{
        {"HF_TOKEN", token.isEmpty() ? std::nullopt : std::optional(token)},
        {"HF_TOKEN_PATH", QByteArray("/nonexistent/larkspan-token")},
    };

    if (request == QLatin1String("detail")) {
        QVERIFY(await<DetailOutcome>(HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/Corvid-8B"))).outcome);
    } else {
        TestHttpServer& host = request == QLatin1String("avatar") ? server : elsewhere;
        QVERIFY(
            await<QImage>(HuggingFaceAPI::fetchAvatarImage(host.url(QStringLiteral("/avatars/token.png")))).outcome);
    }
    // Reads the log of the server that was actually asked; looking at the wrong one would find no
    // request.
    const QList<TestRequest> seen =
        request == QLatin1String("foreign avatar") ? elsewhere.requests() : server.requests();
    QCOMPARE(seen.size(), 1);
    // Compares with the row's "authorization" column. For rows without a token, the missing header
    // reads as an empty value.
    QTEST(seen[0].header("authorization"), "authorization");
    // Checked in addition to the authorization header, because a value split at its line break
    // would show up under this name.
    QVERIFY(!seen[0].headers.contains("x-injected"));
}

// Only a regular file is read as the token file, and without blocking: a FIFO nobody writes to (or a
// folder) under the name is no token, at once.
void TestHuggingFaceAPI::tokenFileMustBeARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("token");
    QTest::newRow("regular file") << "file" << QByteArray("hf_secret");
    QTest::newRow("FIFO without a writer") << "fifo" << QByteArray();
    QTest::newRow("folder") << "folder" << QByteArray();
}

// Creates one of three things under the same path, points HF_TOKEN_PATH at it and reads the token
// directly, without any HTTP request.
void TestHuggingFaceAPI::tokenFileMustBeARegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, token);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("token"));
    // The block ends the life of the file object, which closes and flushes it before the token is
    // read.
    if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Ends in a newline, as text files usually do, while the expected token has none.
        file.write("hf_secret\n");
    } else if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading normally blocks until somebody opens it for writing, and
        // nobody does here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    // HF_TOKEN is removed so that the token can come only from the file.
    const ScopedEnvironment environment{{"HF_TOKEN", std::nullopt}, {"HF_TOKEN_PATH", QFile::encodeName(path)}};
    // On a thread of its own, so that a read that blocks fails the test instead of hanging it.
    auto result = std::make_shared<std::optional<std::optional<QByteArray>>>();
    // Set after the result is written and read before the result is used; as an atomic, it also
    // makes that write visible to the test thread.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Detached, because a thread stuck in a read could never be joined. It holds its own shares of
    // the result and the flag, so both stay valid even if the test has already given up and
    // returned.
    std::thread([result, done] {
        *result = hubToken();
        done->store(true);
    }).detach();
    QVERIFY(QTest::qWaitFor([&done] { return done->load(); }, 2000));
    // The outer optional is filled by now, since the flag was set after it. The inner one is empty
    // if no token was found, which is compared as an empty array.
    QCOMPARE(result->value().value_or(QByteArray()), token);
}

// An API call the hub redirects is followed hop by hop within the hub's origin, the token going with each
// hop; a redirect to another origin (another port of the same host is one) is not followed at all, so
// neither the request nor the token reaches it.
void TestHuggingFaceAPI::redirectsCarryTheTokenOnTheHubOnly_data()
{
    QTest::addColumn<bool>("toAnotherOrigin");
    QTest::newRow("to another origin") << true;
    QTest::newRow("within the hub") << false;
}

void TestHuggingFaceAPI::redirectsCarryTheTokenOnTheHubOnly()
{
    QFETCH(bool, toAnotherOrigin);
    TestHttpServer elsewhere;
    QVERIFY(elsewhere.listen());
    elsewhere.routeJson(QStringLiteral("/api/models/acme/moved"), detailJson);
    server.routeJson(QStringLiteral("/api/models/acme/moved"), detailJson);
    const QUrl target = (toAnotherOrigin ? elsewhere : server).url(QStringLiteral("/api/models/acme/moved"));
    server.route(QStringLiteral("/api/models/acme/x"),
                 [target](const TestRequest&) { return TestResponse::redirect(target.toEncoded()); });
    const ScopedEnvironment environment{
        {"HF_TOKEN", QByteArray("hf_secret")},
        {"HF_TOKEN_PATH", QByteArray("/nonexistent/larkspan-token")},
    };
    const Delivery<DetailOutcome> delivery =
        await<DetailOutcome>(HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/x")));
    QVERIFY(delivery.outcome);
    QCOMPARE(server.requests().value(0).header("authorization"), QByteArray("Bearer hf_secret"));
    if (toAnotherOrigin) {
        QVERIFY(!*delivery.outcome);
        QCOMPARE(int(delivery.outcome->error().kind), int(APIError::Kind::network));
        QVERIFY(elsewhere.requests().isEmpty());
        QCOMPARE(server.requests().size(), 1);
        return;
    }
    QVERIFY(*delivery.outcome);
    const QList<TestRequest> hops = server.requests().mid(1);
    QCOMPARE(hops.size(), 1);
    QCOMPARE(hops[0].path, QStringLiteral("/api/models/acme/moved"));
    QCOMPARE(hops[0].header("authorization"), QByteArray("Bearer hf_secret"));
}

// Runs with a QCoreApplication, which is enough for the event loop, the network and QImage, so no
// display is needed.
QTEST_GUILESS_MAIN(TestHuggingFaceAPI)
#include "test_hugging_face_api.moc"
