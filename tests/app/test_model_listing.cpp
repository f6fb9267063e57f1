// The listing that `larkspan --list` prints: every store's models with the fields a script reads,
// the same in the table and in JSON, a store that cannot be read named, and folder names that cannot
// break a line.

#include "support/FixtureHome.h"
#include "support/TestHttpServer.h"

#include "app/ModelListing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

FixtureHome* fixture = nullptr;

QVariantMap model(const QString& store, const QString& key, const QString& family, const QString& name,
                  const QVariant& format, qint64 bytes, bool loaded, const QString& path)
{
    return {{"store", store},   {"key", key},     {"family", family}, {"name", name},
            {"format", format}, {"bytes", bytes}, {"loaded", loaded}, {"path", path}};
}

QVariantList parsedModels(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {QStringLiteral("not a JSON object: %1").arg(error.errorString())};
    QVariantList models;
    for (const QJsonValue& value : document.object().value(QStringLiteral("models")).toArray()) {
        QVariantMap fields = value.toObject().toVariantMap();
        // JSON numbers come back as doubles; sizes must survive as exact integers.
        const QJsonValue bytes = value.toObject().value(QStringLiteral("bytes"));
        fields[QStringLiteral("bytes")] = bytes.isDouble() ? QVariant(bytes.toInteger()) : QVariant(bytes.toVariant());
        models.append(fields);
    }
    return models;
}

// Each model as one line of compact JSON, so that a failed comparison shows the fields.
QStringList shown(const QVariantList& models)
{
    QStringList lines;
    for (const QVariant& fields : models)
        lines.append(QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(fields.toMap())).toJson(QJsonDocument::Compact)));
    return lines;
}

}   // namespace

class TestModelListing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { fixture->clearStores(); }
    void cleanup()
    {
        // A store made unreadable by a case is put back to nothing.
        QFile::remove(fixture->lmStudioModels());
    }

    // Every model of every store, in the menu's order, with what LM Studio's server says is loaded;
    // the JSON read back gives the same values.
    void jsonListsEveryStore()
    {
        TestHttpServer lmStudio;
        QVERIFY(lmStudio.listen(1234));
        lmStudio.routeJson("/v1/models", R"({"data":[{"id":"acme/corvid-8b-gguf"}]})");
        const QString corvid =
            fixture->addLMStudioModel("Acme", "Corvid-8B-GGUF", {{"corvid-8b.Q4_K_M.gguf", 8'000'000'000}});
        const QString plain = fixture->addLMStudioModel("acme", "GGUF", {{"notes.txt", 10}});
        const QString llama = fixture->addHubRepo(
            "meta/Llama-3-8B", {{"model.safetensors", "b1", 16'060'522'496}, {"config.json", "b2", 654}});
        const QByteArray config = R"({"model_family":"llama","file_type":"Q4_K_M"})";
        const QString pulled = fixture->addOllamaModel(
            "registry.ollama.ai", "library", "llama3.2", "latest",
            {{FixtureHome::ollamaWeights(), QString(64, QLatin1Char('a')), 2'019'393'189}}, config);

        const ModelListing listing = ModelListing::scan();
        QCOMPARE(listing.faults(), QStringList());
        const QVariantList expected{
            // The quantisation its weights file tells, as its row shows it.
            model("lmstudio", "acme/corvid-8b-gguf", "corvid", "Corvid 8B", "GGUF Q4_K_M", 8'000'000'000, true, corvid),
            model("lmstudio", "acme/gguf", "gguf", "", "GGUF", 10, false, plain),
            // The repository's size: its blobs and refs/main, which holds the 40-digit commit.
            model("huggingface", "meta/llama-3-8b", "llama", "Llama 3 8B", "safetensors", 16'060'522'496 + 654 + 40,
                  false, llama),
            // The name Ollama users type; its size counts the weights and the config blob.
            model("ollama", "llama3.2:latest", "llama", "Llama 3.2", "GGUF Q4_K_M", 2'019'393'189 + config.size(),
                  false, pulled),
        };
        QCOMPARE(shown(parsedModels(listing.json())), shown(expected));
    }

    // A format the stores do not tell is null in JSON and "-" in the table; an empty store lists
    // nothing, and neither form fails.
    void unknownFormatAndEmptyStores()
    {
        QCOMPARE(parsedModels(ModelListing::scan().json()), QVariantList());
        QCOMPARE(ModelListing::scan().table().count('\n'), 1);

        fixture->addLMStudioModel("acme", "Wren-2B", {{"README.md", 5}});
        const ModelListing listing = ModelListing::scan();
        const QVariantList models = parsedModels(listing.json());
        QCOMPARE(models.size(), 1);
        QCOMPARE(models.first().toMap().value("format"), QVariant::fromValue(nullptr));
        const QList<QByteArray> lines = listing.table().split('\n');
        QCOMPARE(lines.size(), 3);   // the header, the row and what follows the last newline
        QVERIFY2(lines.at(1).contains("  -  "), lines.at(1));
    }

    // The table: a header, one line per model, columns aligned (the sizes right-aligned), the path
    // last even when it holds spaces, and control characters of folder names escaped.
    void tableAlignsAndEscapes()
    {
        fixture->addLMStudioModel("acme", "Corvid-8B-GGUF", {{"corvid.gguf", 8'000'000'000}});
        fixture->addLMStudioModel("acme", QStringLiteral("Evil\n\x1b[2J-7B"), {{"evil.gguf", 7}});
        const QString spaced = fixture->addHubRepo("wren/Wren 2B", {{"model.safetensors", "b1", 20}});

        const QByteArray table = ModelListing::scan().table();
        QVERIFY2(!table.contains('\x1b'), table);
        QList<QByteArray> lines = table.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.at(0).startsWith("STORE") && lines.at(0).endsWith("PATH"), lines.at(0));
        const qsizetype bytesEnd = lines.at(0).indexOf("BYTES") + 5;
        const qsizetype pathAt = lines.at(0).indexOf("PATH");
        for (const QByteArray& line : lines) {
            QCOMPARE(line.indexOf("  ", bytesEnd), bytesEnd);   // the sizes end under BYTES' last letter
            QVERIFY2(line.at(bytesEnd - 1) != ' ', line);
            QCOMPARE(line.lastIndexOf("  ", pathAt) + 2, pathAt);   // and the paths start under PATH
        }
        QVERIFY2(lines.at(1).contains(" 8000000000  no   "), lines.at(1));
        QVERIFY2(lines.join('\n').contains("evil\\n\\x1b[2j-7b"), table);   // the key, lowercased
        QVERIFY2(lines.at(3).startsWith("huggingface  wren/wren 2b"), lines.at(3));
        QVERIFY2(lines.at(3).endsWith(spaced.toUtf8()), lines.at(3));
    }

    // A store whose folder cannot be listed is named with its folder and the system's reason, and
    // the other store is still listed.
    void unreadableStoreIsNamed()
    {
        QVERIFY(QDir().mkpath(QFileInfo(fixture->lmStudioModels()).path()));
        QVERIFY(FixtureHome::writeSparseFile(fixture->lmStudioModels(), 10));   // a file where the folder goes
        fixture->addHubRepo("meta/Llama-3-8B", {{"model.safetensors", "b1", 5000}});

        const ModelListing listing = ModelListing::scan();
        QCOMPARE(listing.faults(), QStringList{QStringLiteral("cannot read the LM Studio store at %1: Not a directory")
                                                   .arg(fixture->lmStudioModels())});
        const QVariantList models = parsedModels(listing.json());
        QCOMPARE(models.size(), 1);
        QCOMPARE(models.first().toMap().value("key"), QVariant("meta/llama-3-8b"));
    }
};

int main(int argc, char** argv)
{
    // The store roots follow HOME, which must point at the fixture before anything reads them.
    FixtureHome home;
    fixture = &home;
    QCoreApplication app(argc, argv);
    TestModelListing test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_model_listing.moc"
