// Ollama's store: which manifests count as models, the keys Ollama users type, what the scan measures
// (shared blobs, missing blobs, the config's quantisation), where Ollama's server is, and what its
// /api/ps answer says is loaded.

#include "support/FixtureHome.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHttpServer.h"

#include "catalogue/ByteTally.h"
#include "catalogue/OllamaHost.h"
#include "catalogue/OllamaProbe.h"
#include "catalogue/OllamaStore.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// Points at the home that main() owns. It is null until main() sets it, so nothing may use it
// during static initialisation; init() and the scan tests dereference it without a check.
FixtureHome* fixture = nullptr;

// Sixty-four copies of one digit, the length of a SHA-256 digest in hex. The bare form names blobs
// for addOllamaModel() and in file names like "sha256-aaa…"; digest() adds the prefix a manifest
// uses. The digit is not checked.
QString hex(char digit)
{
    return QString(64, QLatin1Char(digit));
}

QByteArray digest(char digit)
{
    return "sha256:" + hex(digit).toLatin1();
}

// A manifest in Ollama's shape with the given config and layer digests (the first layer is the weights).
QByteArray manifestJson(const QByteArray& config, const QList<QByteArray>& layers)
{
    // The digests are pasted in as they are, neither checked nor escaped, which is what lets the
    // rows below pass malformed ones inside otherwise sound JSON.
    QByteArray json = R"({"schemaVersion":2,"mediaType":"application/vnd.docker.distribution.manifest.v2+json",)"
                      R"("config":{"mediaType":"application/vnd.docker.container.image.v1+json","digest":")" +
                      config + R"(","size":485},"layers":[)";
    for (qsizetype i = 0; i < layers.size(); ++i) {
        // The comma goes before each layer but the first, so an empty list still gives the
        // well-formed "layers":[]. The "empty layers" row is therefore refused for having no
        // layers and not for its syntax.
        if (i > 0)
            json += ',';
        // Only layer 0 gets the model media type, so hasWeights in the rows below depends on the
        // first layer alone. The size is 100 whatever blob the digest names.
        json += R"({"mediaType":")" +
                QByteArray(i == 0 ? "application/vnd.ollama.image.model" : "application/vnd.ollama.image.license") +
                R"(","digest":")" + layers.at(i) + R"(","size":100})";
    }
    return json + "]}";
}

// Ollama's documented /api/ps answer (its API documentation, "List Running Models").
const QByteArray documentedProcessList = R"({
  "models": [
    {
      "name": "mistral:latest",
      "model": "mistral:latest",
      "size": 5137025024,
      "digest": "2ae6f6dd7a3dd734790bbbf58b8909a606e0e7e97e94b7604e0aa7ae4490e6d8",
      "details": {
        "parent_model": "",
        "format": "gguf",
        "family": "llama",
        "families": [
          "llama"
        ],
        "parameter_size": "7.2B",
        "quantization_level": "Q4_0"
      },
      "expires_at": "2024-06-04T14:38:31.83753-07:00",
      "size_vram": 5137025024
    }
  ]
})";

// Keeps the scan's order, so a caller that compares the list with a fixed one has to sort it
// first.
QStringList keys(const QList<ModelEntry>& entries)
{
    QStringList list;
    for (const ModelEntry& entry : entries)
        list.append(ollamaModelKey(entry.model));
    return list;
}

}   // namespace

Q_DECLARE_METATYPE(std::optional<OllamaManifest>)

class TestOllamaStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so models and
    // manifests added by one test cannot turn up in the next one's scan.
    void init() { fixture->clearStores(); }

    void manifestRules_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        // The number of distinct digests, the config's included: config c with layers a and b
        // gives 3, config c with a named twice gives 2.
        QTest::addColumn<int>("digests");
        QTest::addColumn<bool>("hasWeights");
        QTest::newRow("config and two layers")
            << manifestJson(digest('c'), {digest('a'), digest('b')}) << true << 3 << true;
        QTest::newRow("a digest named twice counts once")
            << manifestJson(digest('c'), {digest('a'), digest('a')}) << true << 2 << true;
        // Upper-case hex is accepted but must come back in lower case, which the loop at the end
        // of manifestRules() checks. Otherwise one blob spelt in two ways would count as two.
        QTest::newRow("upper-case hex") << manifestJson(digest('c'), {"sha256:" + QByteArray(64, 'A')}) << true << 2
                                        << true;
        QTest::newRow("not JSON") << QByteArray("schemaVersion: 2") << false << 0 << false;
        QTest::newRow("a JSON array") << QByteArray("[]") << false << 0 << false;
        QTest::newRow("no layers") << QByteArray(R"({"config":{"digest":")" + digest('c') + R"("}})") << false << 0
                                   << false;
        QTest::newRow("empty layers") << manifestJson(digest('c'), {}) << false << 0 << false;
        // All 64 digits are present here, so the prefix is the only reason to refuse it.
        QTest::newRow("layer digest not sha256")
            << manifestJson(digest('c'), {"md5:" + QByteArray(64, 'a')}) << false << 0 << false;
        QTest::newRow("layer digest too short") << manifestJson(digest('c'), {"sha256:abc"}) << false << 0 << false;
        // 63 digits and a "g" make 64 characters: the length is right and only the check of each
        // character can refuse it.
        QTest::newRow("layer digest not hex")
            << manifestJson(digest('c'), {"sha256:" + QByteArray(63, 'a') + "g"}) << false << 0 << false;
        // "../../" is 6 characters and 58 more make 64, so a check of length alone would let it
        // through. A digest becomes part of a blob's file name, where slashes and dots would lead
        // to another folder.
        QTest::newRow("layer digest naming a path")
            << manifestJson(digest('c'), {"sha256:../../" + QByteArray(58, 'a')}) << false << 0 << false;
        // The layer is good, so this shows that a bad config digest alone makes the whole manifest
        // unusable.
        QTest::newRow("config digest bad") << manifestJson("sha256:zz", {digest('a')}) << false << 0 << false;
    }
    void manifestRules()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        const std::optional<OllamaManifest> manifest = parseOllamaManifest(json);
        QCOMPARE(manifest.has_value(), accepted);
        // A refused manifest ends here, so the 0 and false in the "digests" and "hasWeights"
        // columns of those rows are never compared.
        if (!manifest)
            return;
        // The cast matters: QTEST looks the column up by the type of the actual value, and
        // "digests" was declared as int while size() returns qsizetype.
        QTEST(int(manifest->digests.size()), "digests");
        QTEST(manifest->hasWeights, "hasWeights");
        for (const QByteArray& d : manifest->digests)
            QCOMPARE(d, d.toLower());
    }

    void keysAreWhatUsersType_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("key");
        // Both defaults are dropped, the registry and the "library" namespace. The next row drops
        // only the registry, since the namespace is the user's own.
        QTest::newRow("library") << QStringList{"registry.ollama.ai", "library", "llama3.2", "latest"}
                                 << "llama3.2:latest";
        QTest::newRow("user namespace") << QStringList{"registry.ollama.ai", "jmorgan", "tiny", "1b"}
                                        << "jmorgan/tiny:1b";
        QTest::newRow("hub registry") << QStringList{"hf.co", "bartowski", "Llama-3.2-1B-Instruct-GGUF", "Q4_K_M"}
                                      << "hf.co/bartowski/Llama-3.2-1B-Instruct-GGUF:Q4_K_M";
        // "library" is left out only together with the default registry. Under another registry it
        // stays, or the key would name a different model.
        QTest::newRow("library of another registry")
            << QStringList{"example.com", "library", "m", "t"} << "example.com/library/m:t";
    }
    void keysAreWhatUsersType()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, key);
        QCOMPARE(ollamaModelKey(parts.at(0), parts.at(1), parts.at(2), parts.at(3)), key);
        const QString manifest = QStringLiteral("/store/manifests/") + parts.join(QLatin1Char('/'));
        // The overload for a model must reach the same key from the manifest's path. Publisher and
        // repo are empty here, so the last four parts of the path are the only source.
        QCOMPARE(ollamaModelKey(ParsedModel(QString(), QString(), manifest, Source::ollama)), key);
    }

    // Each skipped manifest is left out and the rest are listed; shared blobs count once in a total,
    // missing blobs not at all; the config's file_type gives the quantisation.
    void scanListsEveryGoodManifest()
    {
        const QString weights = FixtureHome::ollamaWeights();
        const QString license = QStringLiteral("application/vnd.ollama.image.license");
        fixture->addOllamaModel("registry.ollama.ai", "library", "llama3.2", "latest",
                                {{weights, hex('a'), 2000}, {license, hex('e'), 10}},
                                R"({"model_family":"llama","model_type":"3.2B","file_type":"Q4_K_M"})");
        // The same weights under a second tag: the blob is shared.
        fixture->addOllamaModel("registry.ollama.ai", "library", "llama3.2", "3b",
                                {{weights, hex('a'), 2000}, {license, hex('e'), 10}},
                                R"({"model_family":"llama","file_type":"Q4_K_M"})");
        // No config is given, so the fixture writes "{}". The quantisation this entry shows can
        // then come only from its tag.
        fixture->addOllamaModel("hf.co", "bartowski", "Corvid-8B-GGUF", "Q8_0", {{weights, hex('b'), 5000}});
        const QString missing =
            fixture->addOllamaModel("registry.ollama.ai", "library", "wren", "latest", {{weights, hex('d'), 300}});
        // Only the weights go; the manifest and the config stay. The model must still be listed,
        // measured without the 300 bytes that are no longer on disk.
        QVERIFY(QFile::remove(fixture->ollamaModels() + "/blobs/sha256-" + hex('d')));
        // Skipped: not JSON, no layers, a bad digest, larger than 1 MiB, a hidden name.
        fixture->addOllamaManifest("registry.ollama.ai/library/broken/latest", "not json");
        fixture->addOllamaManifest("registry.ollama.ai/library/empty/latest", R"({"config":{},"layers":[]})");
        fixture->addOllamaManifest("registry.ollama.ai/library/bad/latest", manifestJson(digest('c'), {"sha256:12"}));
        // JSON allows trailing spaces, so this manifest would parse and list a model. The
        // 1,048,576 spaces put it over the limit, and size is the one reason to skip it.
        fixture->addOllamaManifest("registry.ollama.ai/library/huge/latest",
                                   manifestJson(digest('c'), {digest('a')}) + QByteArray(1024 * 1024, ' '));
        // This manifest is good as well, so the leading dot in the model's folder name is what
        // leaves it out.
        fixture->addOllamaManifest("registry.ollama.ai/library/.hidden/latest",
                                   manifestJson(digest('c'), {digest('a')}));

        const OllamaScan scan = scanOllamaStore(QFile::encodeName(fixture->ollamaModels()));
        QStringList found = keys(scan.entries);
        // The order in which folders are read is not part of the contract. After sorting,
        // "llama3.2:3b" comes before "llama3.2:latest" because "3" is below "l".
        found.sort();
        QCOMPARE(found,
                 (QStringList{"hf.co/bartowski/Corvid-8B-GGUF:Q8_0", "llama3.2:3b", "llama3.2:latest", "wren:latest"}));
        ByteTally tally;
        for (const ModelEntry& entry : scan.entries) {
            tally.add(entry);
            const QString key = ollamaModelKey(entry.model);
            // The scan reads the disk only and marks nothing as loaded; what is loaded comes from
            // the server's answer, tested further down.
            QVERIFY(!entry.loaded);
            if (key == QLatin1String("llama3.2:latest")) {
                QCOMPARE(entry.model.displayName(), QStringLiteral("Llama 3.2"));
                QCOMPARE(entry.model.familyTag(), QStringLiteral("llama"));
                QCOMPARE(entry.model.typeLabel(), QStringLiteral("GGUF Q4_K_M"));
                // 2000 for the weights and 10 for the license make 2010, so anything above that
                // shows the config blob was measured too.
                QVERIFY(entry.bytes > 2010);   // weights, license and config
            } else if (key == QLatin1String("hf.co/bartowski/Corvid-8B-GGUF:Q8_0")) {
                QCOMPARE(entry.model.displayName(), QStringLiteral("Corvid 8B"));
                QCOMPARE(entry.model.typeLabel(), QStringLiteral("GGUF Q8_0"));
            } else if (key == QLatin1String("wren:latest")) {
                QCOMPARE(entry.model.nativePath(), QFile::encodeName(missing));
                // With the 300-byte weights gone, the 2 bytes of "{}" remain.
                QVERIFY(entry.bytes < 300);   // only the config is there
            }
        }
        // With c1 and c2 for the two llama3.2 configs, the plain sum is (2010 + c1) + (2010 + c2)
        // + 5002 + 2. The tally counts 2010 and "{}" once each, which is 2000 + 10 + 2 less.
        qint64 sum = 0;
        for (const ModelEntry& entry : scan.entries)
            sum += entry.bytes;
        // The two llama3.2 tags share the weights and the license (their configs differ), and Corvid and
        // wren share their config "{}": a total counts those once.
        QCOMPARE(tally.total(), sum - 2000 - 10 - 2);
    }

    void unreadableOrMissingStoreIsEmpty()
    {
        // init() has just cleared the stores, so this covers a store with nothing in it. The rest
        // of the test covers a manifests folder that is there but cannot be listed.
        QVERIFY(scanOllamaStore(QFile::encodeName(fixture->ollamaModels())).entries.isEmpty());
        fixture->addOllamaModel("registry.ollama.ai", "library", "llama3.2", "latest",
                                {{FixtureHome::ollamaWeights(), hex('a'), 10}});
        const QString manifests = fixture->ollamaModels() + QStringLiteral("/manifests");
        QVERIFY(QFile::setPermissions(manifests, QFileDevice::Permissions()));
        // Asked while the permissions are off: a privileged user such as root can still list the
        // folder, and then the test has nothing to show.
        const bool readable = QDir(manifests).isReadable() && !QDir(manifests).entryList().isEmpty();
        const OllamaScan scan = scanOllamaStore(QFile::encodeName(fixture->ollamaModels()));
        // Given back before the first macro that can leave the function. QSKIP and a failed
        // QVERIFY both return at once, and the folder would stay locked for the clean-up of later
        // tests.
        QFile::setPermissions(manifests, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (readable)
            QSKIP("running with privileges that read any folder");
        QVERIFY(scan.entries.isEmpty());
    }

    void hostAsOllamaReadsIt_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("loopback");   // 4, 6, or 0 for another machine
        QTest::newRow("unset") << ""
                               << "http://127.0.0.1:11434/api/ps" << 4;
        // The wildcard address stays in the URL as typed but counts as IPv4 loopback, since a
        // server listening on all interfaces can be reached on this machine.
        QTest::newRow("wildcard") << "0.0.0.0"
                                  << "http://0.0.0.0:11434/api/ps" << 4;
        QTest::newRow("wildcard with port") << "0.0.0.0:8080"
                                            << "http://0.0.0.0:8080/api/ps" << 4;
        QTest::newRow("port only") << ":5000"
                                   << "http://127.0.0.1:5000/api/ps" << 4;
        QTest::newRow("quoted") << "\"127.0.0.1:4000\""
                                << "http://127.0.0.1:4000/api/ps" << 4;
        QTest::newRow("localhost") << "localhost:7000"
                                   << "http://localhost:7000/api/ps" << 4;
        // Naming a scheme changes the default port: 80 for http and 443 for https, in place of the
        // 11434 used when only a host is given.
        QTest::newRow("http scheme: port 80") << "http://127.0.0.1"
                                              << "http://127.0.0.1:80/api/ps" << 4;
        QTest::newRow("https scheme: port 443, path ignored") << "https://example.com/ollama"
                                                              << "https://example.com:443/api/ps" << 0;
        // 99999 is above 65535, the highest port. The bad port alone is replaced by the default
        // and the host is kept.
        QTest::newRow("invalid port: the default") << "127.0.0.1:99999"
                                                   << "http://127.0.0.1:11434/api/ps" << 4;
        QTest::newRow("IPv6 loopback") << "[::1]:9999"
                                       << "http://[::1]:9999/api/ps" << 6;
        // The colons belong to the address and do not introduce a port, so the default port
        // applies and the URL adds the brackets.
        QTest::newRow("IPv6 bare") << "::1"
                                   << "http://[::1]:11434/api/ps" << 6;
        QTest::newRow("another machine") << "10.0.0.5:11434"
                                         << "http://10.0.0.5:11434/api/ps" << 0;
    }
    void hostAsOllamaReadsIt()
    {
        QFETCH(QString, value);
        QFETCH(int, loopback);
        // The value is passed in directly, so these rows do not depend on OLLAMA_HOST in the
        // tester's own environment.
        const OllamaHost host = OllamaHost::fromValue(value);
        QTEST(host.url(QStringLiteral("/api/ps")).toString(), "url");
        const std::optional<LoopbackAddress> address = host.loopback();
        QCOMPARE(address.has_value(), loopback != 0);
        if (address) {
            QCOMPARE(address->ipv6, loopback == 6);
            QCOMPARE(address->port, host.port);
        }
    }

    void loadedModelsFromTheServer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("documented answer") << documentedProcessList << false << QStringList{"mistral:latest"};
        QTest::newRow("nothing loaded") << QByteArray(R"({"models":[]})") << false << QStringList();
        // The number 7 and the bare string "x" are passed over one by one; they must not cost the
        // good entry beside them.
        QTest::newRow("names lower-cased, odd entries skipped")
            << QByteArray(R"({"models":[{"name":"hf.co/Acme/Corvid-GGUF:Q4_K_M"},{"name":7},"x"]})") << false
            << QStringList{"hf.co/acme/corvid-gguf:q4_k_m"};
        QTest::newRow("another shape") << QByteArray(R"({"data":[{"name":"x:latest"}]})") << false << QStringList();
        QTest::newRow("not JSON") << QByteArray("<html>") << false << QStringList();
        // The response stalls, so the row ends only if fetchOllamaLoadedModels() gives up by
        // itself, and it must then report nothing loaded.
        QTest::newRow("silent server") << QByteArray() << true << QStringList();
    }
    void loadedModelsFromTheServer()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, stall);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route(QStringLiteral("/api/ps"), [body, stall](const TestRequest&) {
            TestResponse response = TestResponse::json(body);
            response.stall = stall;
            return response;
        });
        // Set after listen(), because the port is known only then. The fetch takes no argument, so
        // this variable is how it finds the test server, and the object has to outlive the call.
        const ScopedEnvironment environment{{"OLLAMA_HOST", "127.0.0.1:" + QByteArray::number(server.port())}};
        const QSet<QString> loaded = fetchOllamaLoadedModels();
        QStringList names(loaded.cbegin(), loaded.cend());
        // A QSet has no fixed order, so the names are sorted before they are compared.
        names.sort();
        QTEST(names, "names");
        // Most rows expect an empty list, which would also be the result if nothing had been
        // asked. The log proves that the request was made; value(0) gives an empty string when the
        // log is empty.
        QCOMPARE(server.requestLog().value(0), QStringLiteral("GET /api/ps"));
    }
};

int main(int argc, char** argv)
{
    // Made before the application and the test object, and therefore destroyed after both, so the
    // home exists for as long as any test can touch it.
    FixtureHome home;
    // Without a usable home no test runs, and the non-zero exit code reports that as a failure.
    if (!home.isValid())
        return 1;
    fixture = &home;
    QCoreApplication app(argc, argv);
    TestOllamaStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_ollama_store.moc"
