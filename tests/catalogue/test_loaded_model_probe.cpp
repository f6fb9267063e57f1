#include "support/ChunkedBody.h"
#include "support/TestHttpServer.h"

#include "catalogue/LoadedModelMatch.h"
#include "catalogue/LoadedModelProbe.h"
#include "catalogue/ParsedModel.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// The probe's own ceiling on a body; a model list is a few kilobytes.
constexpr qsizetype largestBody = 1024 * 1024;

// Generous: the probe's own bound is half a second; a loaded machine must not fail the test.
constexpr qint64 upperBoundMs = 2000;

// Only the first element yields a key, acme/corvid-8b-gguf. The numeric id and the missing id are
// skipped without spoiling the rest of the list.
const QByteArray threeElements = R"({"object":"list","data":[
    {"id":"Acme/Corvid-8B-GGUF","object":"model"},{"id":42},{"object":"model"}]})";

// Covers four cases in one list: loaded, not loaded, an id with non-ASCII capitals, and a loaded
// entry whose id is a number. The first and third are the ones expected back, lowercased.
const QByteArray stateList = R"({"object":"list","data":[
    {"id":"Acme/Corvid-8B-GGUF","state":"loaded"},
    {"id":"acme/borealis-7b","state":"not-loaded"},
    {"id":"ΟΔΟΣ/Heron","state":"loaded"},
    {"id":7,"state":"loaded"}]})";

// LM Studio's documented answers (its API documentation), for the folders
// lmstudio-community/Meta-Llama-3.1-8B-Instruct-GGUF and mlx-community/Qwen2-VL-7B-Instruct-4bit.
const QByteArray documentedStateList =
    R"({"object":"list","data":[{"id":"meta-llama-3.1-8b-instruct","object":"model",)"
    R"("type":"llm","publisher":"lmstudio-community","arch":"llama","compatibility_type":"gguf",)"
    R"("quantization":"Q4_K_M","state":"loaded","max_context_length":131072}, {"id":"qwen2-vl-7b-instruct",)"
    R"("publisher":"mlx-community","compatibility_type":"mlx","quantization":"4bit","state":"not-loaded"}]})";
// Newer servers: loaded when loaded_instances is not empty.
const QByteArray documentedInstanceList =
    R"({"models":[{"type":"llm","publisher":"google","key":"google/gemma-4-26b-a4b",)"
    R"("display_name":"Gemma 4 26B A4B","loaded_instances":[{"id":"google/gemma-4-26b-a4b","config":{}}],)"
    R"("format":"gguf"}]})";
// The same entry as above with an empty loaded_instances, so that array alone decides the result.
const QByteArray instanceListNothingLoaded =
    R"({"models":[{"type":"llm","publisher":"google","key":"google/gemma-4-26b-a4b",)"
    R"("display_name":"Gemma 4 26B A4B","loaded_instances":[],"format":"gguf"}]})";
// Older servers named a loaded model by the path of its file.
const QByteArray pathModelList =
    R"({"object":"list","data":[{"id":)"
    R"("lmstudio-community/Meta-Llama-3.1-8B-Instruct-GGUF/Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf",)"
    R"("object":"model"}]})";
// With just-in-time loading on, /v1/models lists every downloaded model, loaded or not.
const QByteArray justInTimeModelList =
    R"({"object":"list","data":[{"id":"meta-llama-3.1-8b-instruct","object":"model"},)"
    R"({"id":"qwen2-vl-7b-instruct","object":"model"}]})";

// A /v1/models body of exactly size bytes listing the id big/model (padded inside a string).
QByteArray modelListOfSize(qsizetype size)
{
    // The head is 34 bytes and the tail 4, so size must be at least 38 for the result to have the
    // promised length. For 1 MiB the padding is 1048576 - 38 = 1048538 bytes, and the body stays
    // valid JSON, so nothing but its size can get it refused.
    const QByteArray head = R"({"data":[{"id":"Big/Model","pad":")";
    const QByteArray tail = R"("}]})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

}   // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is not a test
// itself: it fills the table for the slot of the same name, which then runs once per row.
class TestLoadedModelProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void documentedAnswersLightTheirRows_data();
    void documentedAnswersLightTheirRows();
    void matchingRule_data();
    void matchingRule();
    void nothingListening();
    void silentServerEndsWithinTheBound();
    void lateReplyIsDroppedAndTheNextProbeAsksAgain();
    void largeStreamIsLeftSoon();
};

// Each row sets what the two older routes answer, the keys expected back and the exact requests
// the server must have seen. /api/v1/models is never routed here, so each log starts with that
// request and the probe has to move on from its 404.
void TestLoadedModelProbe::answers_data()
{
    QTest::addColumn<int>("v0Status");   // 0: the route does not exist (404)
    QTest::addColumn<QByteArray>("v0Body");
    QTest::addColumn<int>("v1Status");
    QTest::addColumn<QByteArray>("v1Body");
    QTest::addColumn<int>("chunkSize");   // 0: the body as it is, with Content-Length
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("requests");

    // The log tells which answer was accepted: stateOnly means the /api/v0/models answer settled
    // the matter, both means the probe went on to /v1/models.
    const QStringList both{"GET /api/v1/models", "GET /api/v0/models", "GET /v1/models"};
    const QStringList stateOnly{"GET /api/v1/models", "GET /api/v0/models"};
    QTest::newRow("v1: three elements") << 0 << QByteArray() << 200 << threeElements << 0
                                        << QStringList{"acme/corvid-8b-gguf"} << both;
    // The body is judged by its JSON shape, so a usable list counts even when it is sent with
    // status 500.
    QTest::newRow("v1: shape wins over error status")
        << 0 << QByteArray() << 500 << threeElements << 0 << QStringList{"acme/corvid-8b-gguf"} << both;
    // Chunks of five bytes cut through keys and ids, so the pieces must be joined before parsing.
    QTest::newRow("v1: chunked body") << 0 << QByteArray() << 200 << threeElements << 5
                                      << QStringList{"acme/corvid-8b-gguf"} << both;
    // ΟΔΟΣ/Heron must come back as οδος/heron, so lowercasing has to reach beyond ASCII.
    // /v1/models is routed too but must not be asked.
    QTest::newRow("v0: only loaded ones")
        << 200 << stateList << 200 << threeElements << 0
        << QStringList{"acme/corvid-8b-gguf", QString::fromUtf8("οδος/heron")} << stateOnly;
    // A list with states is a full answer even when nothing in it is loaded. Falling back here
    // would wrongly report acme/corvid-8b-gguf from /v1/models.
    QTest::newRow("v0: nothing loaded") << 200 << QByteArray(R"({"data":[{"id":"a/b","state":"not-loaded"}]})") << 200
                                        << threeElements << 0 << QStringList{} << stateOnly;
    // An empty list is also an answer and not a failure, so the probe stops here too.
    QTest::newRow("v0: empty list") << 200 << QByteArray(R"({"data":[]})") << 200 << threeElements << 0 << QStringList{}
                                    << stateOnly;
    // Without a state field nothing says whether other/model is loaded, so the entry is ignored
    // and the next route decides.
    QTest::newRow("v0 without states falls back to v1")
        << 200 << QByteArray(R"({"data":[{"id":"other/model"}]})") << 200 << threeElements << 0
        << QStringList{"acme/corvid-8b-gguf"} << both;
    QTest::newRow("v0 error page falls back to v1") << 500 << QByteArray("<html>oops</html>") << 200 << threeElements
                                                    << 0 << QStringList{"acme/corvid-8b-gguf"} << both;
    QTest::newRow("v1: data is an object")
        << 0 << QByteArray() << 200 << QByteArray(R"({"data":{"id":"a/b"}})") << 0 << QStringList{} << both;
    QTest::newRow("v1: top-level array") << 0 << QByteArray() << 200 << QByteArray(R"([{"id":"a/b"}])") << 0
                                         << QStringList{} << both;
    QTest::newRow("v1: plain text") << 0 << QByteArray() << 200 << QByteArray("a/b") << 0 << QStringList{} << both;
    // One element that is not an object discards the whole list, a/b included. This is stricter
    // than for an object with an unusable id, which is merely skipped.
    QTest::newRow("v1: one element not an object")
        << 0 << QByteArray() << 200 << QByteArray(R"({"data":[{"id":"a/b"},"c/d"]})") << 0 << QStringList{} << both;
    // The JSON must span the whole body; a valid list followed by other text counts for nothing.
    QTest::newRow("v1: trailing garbage")
        << 0 << QByteArray() << 200 << QByteArray(R"({"data":[{"id":"a/b"}]} x)") << 0 << QStringList{} << both;
    QTest::newRow("v1: empty body") << 0 << QByteArray() << 200 << QByteArray() << 0 << QStringList{} << both;
    // The ceiling is inclusive: 1048576 bytes are accepted, and the next row shows that 1048577
    // are not.
    QTest::newRow("v1: body of exactly 1 MiB")
        << 0 << QByteArray() << 200 << modelListOfSize(largestBody) << 0 << QStringList{"big/model"} << both;
    QTest::newRow("v1: body one byte past 1 MiB")
        << 0 << QByteArray() << 200 << modelListOfSize(largestBody + 1) << 0 << QStringList{} << both;
    // Chunk framing makes the bytes on the wire exceed 1 MiB here, yet the list is accepted, so
    // the ceiling applies to the decoded body.
    QTest::newRow("v1: chunked body of exactly 1 MiB")
        << 0 << QByteArray() << 200 << modelListOfSize(largestBody) << 4096 << QStringList{"big/model"} << both;
    QTest::newRow("v1: chunked body one byte past 1 MiB")
        << 0 << QByteArray() << 200 << modelListOfSize(largestBody + 1) << 4096 << QStringList{} << both;
    // A bare id from /v1/models yields no key at all, since that route may list models that are
    // downloaded but not loaded.
    QTest::newRow("v1: id without its publisher is not trusted")
        << 0 << QByteArray() << 200 << QByteArray(R"({"data":[{"id":"Solo"}]})") << 0 << QStringList{} << both;
}

void TestLoadedModelProbe::answers()
{
    QFETCH(int, v0Status);
    QFETCH(QByteArray, v0Body);
    QFETCH(int, v1Status);
    QFETCH(QByteArray, v1Body);
    QFETCH(int, chunkSize);
    QFETCH(QStringList, expected);

    TestHttpServer server;
    QVERIFY(server.listen());
    if (v0Status != 0)
        server.routeJson("/api/v0/models", v0Body, v0Status);
    const QByteArray sent = chunkSize > 0 ? chunkedBody(v1Body, chunkSize) : v1Body;
    server.route("/v1/models", [=](const TestRequest&) {
        TestResponse response = TestResponse::json(sent, v1Status);
        if (chunkSize > 0) {
            // Framed by its chunks alone: a Content-Length beside them would make the answer refused.
            response.contentLength = -1;
            response.withHeader("Transfer-Encoding", "chunked");
        }
        return response;
    });

    const QSet<QString> ids = fetchLoadedModelIDsFrom(server.port());
    QStringList found(ids.begin(), ids.end());
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
    QTEST(server.requestLog(), "requests");
}

// Runs whole answers through both steps, fetching and matching. Repository names are written as on
// disk, while ids in the answers may differ in case, lack the format suffix or carry a file path.
void TestLoadedModelProbe::documentedAnswersLightTheirRows_data()
{
    QTest::addColumn<QString>("path");   // the only route the server answers; every other is 404
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("publisher");   // the scanned LM Studio folder
    QTest::addColumn<QString>("repo");
    QTest::addColumn<bool>("loaded");

    const QString v0 = QStringLiteral("/api/v0/models");
    const QString v1 = QStringLiteral("/api/v1/models");
    const QString openAI = QStringLiteral("/v1/models");
    QTest::newRow("state list: loaded GGUF folder") << v0 << documentedStateList << "lmstudio-community"
                                                    << "Meta-Llama-3.1-8B-Instruct-GGUF" << true;
    QTest::newRow("state list: not-loaded MLX folder") << v0 << documentedStateList << "mlx-community"
                                                       << "Qwen2-VL-7B-Instruct-4bit" << false;
    // The publisher has to agree as well: the repository name fits, but the answer names
    // lmstudio-community.
    QTest::newRow("state list: another publisher's folder") << v0 << documentedStateList << "bartowski"
                                                            << "Meta-Llama-3.1-8B-Instruct-GGUF" << false;
    QTest::newRow("state list: a folder sharing a prefix") << v0 << documentedStateList << "lmstudio-community"
                                                           << "Meta-Llama-3.1-8B" << false;
    QTest::newRow("instance list: folder named as the key") << v1 << documentedInstanceList << "google"
                                                            << "gemma-4-26b-a4b" << true;
    QTest::newRow("instance list: folder with a format suffix") << v1 << documentedInstanceList << "google"
                                                                << "gemma-4-26b-a4b-GGUF" << true;
    QTest::newRow("instance list: another publisher's folder") << v1 << documentedInstanceList << "lmstudio-community"
                                                               << "gemma-4-26b-a4b-GGUF" << false;
    QTest::newRow("instance list: no loaded instance") << v1 << instanceListNothingLoaded << "google"
                                                       << "gemma-4-26b-a4b" << false;
    // The id has three segments, publisher/repo/file, and the first two identify the folder.
    QTest::newRow("older server: file path") << openAI << pathModelList << "lmstudio-community"
                                             << "Meta-Llama-3.1-8B-Instruct-GGUF" << true;
    QTest::newRow("older server: file path of another folder") << openAI << pathModelList << "lmstudio-community"
                                                               << "Meta-Llama-3.1-8B-GGUF" << false;
    // These ids carry no publisher and the list has no states, so a model that is only downloaded
    // must not show as loaded.
    QTest::newRow("just-in-time list names downloaded models too")
        << openAI << justInTimeModelList << "lmstudio-community"
        << "Meta-Llama-3.1-8B-Instruct-GGUF" << false;
}

void TestLoadedModelProbe::documentedAnswersLightTheirRows()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, publisher);
    QFETCH(QString, repo);

    TestHttpServer server;
    QVERIFY(server.listen());
    server.routeJson(path, body);
    const QSet<QString> keys = fetchLoadedModelIDsFrom(server.port());
    // The source has to be lmStudio, because a row from the hub cache does not match even when its
    // name does.
    const ParsedModel row(publisher, repo, QString(), Source::lmStudio);
    QTEST(isListedAsLoaded(keys, row), "loaded");
}

// Tests the comparison alone, one answer entry against one folder. Names match without regard to
// case once a variant after @ or a trailing format or quantisation token is set aside; what
// remains must be equal, not merely a prefix.
void TestLoadedModelProbe::matchingRule_data()
{
    QTest::addColumn<QString>("answerPublisher");   // the answer's own publisher field ("" when absent)
    QTest::addColumn<QString>("id");   // its id or key
    QTest::addColumn<QString>("publisher");   // the scanned folder
    QTest::addColumn<QString>("repo");
    QTest::addColumn<bool>("fromHubCache");
    QTest::addColumn<bool>("loaded");

    QTest::newRow("variant dropped") << "google"
                                     << "google/gemma-4-26b-a4b@q4_k_m"
                                     << "google"
                                     << "gemma-4-26b-a4b-GGUF" << false << true;
    QTest::newRow("publisher compared without case") << "LMStudio-Community"
                                                     << "meta-llama-3.1-8b-instruct"
                                                     << "lmstudio-community"
                                                     << "Meta-Llama-3.1-8B-Instruct-GGUF" << false << true;
    QTest::newRow("quantisation suffix") << "bartowski"
                                         << "corvid-8b"
                                         << "bartowski"
                                         << "Corvid-8B-Q4_K_M" << false << true;
    QTest::newRow("exact publisher/repo") << ""
                                          << "Acme/Corvid-8B-GGUF"
                                          << "Acme"
                                          << "Corvid-8B-GGUF" << false << true;
    // Once a key exists, a bare id matches a folder of that name whatever its publisher. Keeping
    // unreliable bare ids out is left to the fetching side, as the Solo row in answers_data shows.
    QTest::newRow("no publisher in the answer") << ""
                                                << "corvid-8b"
                                                << "acme"
                                                << "Corvid-8B-GGUF" << false << true;
    // GGUF stands in the middle here, so it stays part of the name and corvid does not match.
    QTest::newRow("only a trailing token is dropped") << "acme"
                                                      << "corvid"
                                                      << "acme"
                                                      << "Corvid-GGUF-8B" << false << false;
    QTest::newRow("id longer than the folder") << "lmstudio-community"
                                               << "meta-llama-3.1-8b-instruct"
                                               << "lmstudio-community"
                                               << "Meta-Llama-3.1-8B-GGUF" << false << false;
    QTest::newRow("folder longer than the id") << "lmstudio-community"
                                               << "meta-llama-3.1-8b"
                                               << "lmstudio-community"
                                               << "Meta-Llama-3.1-8B-Instruct-GGUF" << false << false;
    QTest::newRow("another publisher") << "lmstudio-community"
                                       << "meta-llama-3.1-8b-instruct"
                                       << "bartowski"
                                       << "Meta-Llama-3.1-8B-Instruct-GGUF" << false << false;
    // The names agree exactly; the source alone makes this false.
    QTest::newRow("hub cache model") << ""
                                     << "acme/corvid-8b-gguf"
                                     << "acme"
                                     << "Corvid-8B-GGUF" << true << false;
}

void TestLoadedModelProbe::matchingRule()
{
    QFETCH(QString, answerPublisher);
    QFETCH(QString, id);
    QFETCH(QString, publisher);
    QFETCH(QString, repo);
    QFETCH(bool, fromHubCache);

    const ParsedModel row(publisher, repo, QString(), fromHubCache ? Source::huggingFace : Source::lmStudio);
    QTEST(isListedAsLoaded({loadedEntryKey(answerPublisher, id)}, row), "loaded");
}

void TestLoadedModelProbe::nothingListening()
{
    // Listening briefly obtains a port number that was just free. The inner block destroys the
    // server, so the port is closed before the probe connects.
    quint16 freePort = 0;
    {
        TestHttpServer gone;
        QVERIFY(gone.listen());
        freePort = gone.port();
    }
    QElapsedTimer timer;
    timer.start();
    QVERIFY(fetchLoadedModelIDsFrom(freePort).isEmpty());
    // A refused connection ends at once rather than at the half-second bound.
    QVERIFY2(timer.elapsed() < 450, qPrintable(QString::number(timer.elapsed())));
}

void TestLoadedModelProbe::silentServerEndsWithinTheBound()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    // With no routes set, each request reaches this fallback and stalls, so only the probe's own
    // time limit can end the call.
    server.setFallback([](const TestRequest&) {
        TestResponse response;
        response.stall = true;
        return response;
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(fetchLoadedModelIDsFrom(server.port()).isEmpty());
    QVERIFY2(timer.elapsed() < upperBoundMs, qPrintable(QString::number(timer.elapsed())));
}

void TestLoadedModelProbe::lateReplyIsDroppedAndTheNextProbeAsksAgain()
{
    TestHttpServer slow;
    QVERIFY(slow.listen());
    // The whole body trickles in over about a second.
    slow.route("/api/v0/models", [](const TestRequest&) {
        TestResponse response = TestResponse::json(stateList);
        // Rounding up keeps the body to at most ten pieces: 205 bytes give pieces of 21 and so ten
        // of them, where pieces of 20 would need eleven. At 100 ms apart the last one arrives well
        // after the half-second limit.
        response.chunkSize = stateList.size() / 10 + 1;
        response.chunkIntervalMs = 100;
        return response;
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(fetchLoadedModelIDsFrom(slow.port()).isEmpty());
    QVERIFY2(timer.elapsed() < upperBoundMs, qPrintable(QString::number(timer.elapsed())));
    // /v1/models is missing from the log: once time runs out the probe gives up instead of trying
    // the next route.
    QCOMPARE(slow.requestLog(), (QStringList{"GET /api/v1/models", "GET /api/v0/models"}));

    // The abandoned exchange may still be running; the next probe has a slot of its own.
    slow.clearLog();
    slow.routeJson("/api/v0/models", stateList);
    // Each retry is a fresh probe, so a slow moment on a busy machine costs another attempt and
    // not the test.
    QTRY_VERIFY_WITH_TIMEOUT(fetchLoadedModelIDsFrom(slow.port()).contains("acme/corvid-8b-gguf"), 5000);
}

void TestLoadedModelProbe::largeStreamIsLeftSoon()
{
    // 16 MiB of five-byte chunks, all sent at once: data is always waiting, so only a reader that
    // watches its deadline and its size ceiling on every read (and decodes each byte once) hangs up
    // soon; one that decodes the whole body again after each read stays busy for a minute.
    TestHttpServer server;
    QVERIFY(server.listen());
    const QByteArray stream = chunkedBody(QByteArray(8 * 1024 * 1024, ' '), 5);
    server.route("/api/v0/models", [stream](const TestRequest&) {
        TestResponse response = TestResponse::json(stream);
        response.contentLength = -1;
        response.withHeader("Transfer-Encoding", "chunked");
        return response;
    });
    QVERIFY(fetchLoadedModelIDsFrom(server.port()).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
}

// Supplies a main with a QCoreApplication, which gives the sockets and timers an event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestLoadedModelProbe)
#include "test_loaded_model_probe.moc"
