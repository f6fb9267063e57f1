/*
 * Pins down how JSON answers of the hub become summaries, details, owners and file lists, and
 * which input makes decoding fail. A row's raw bytes go through parseJsonBody and then one
 * decoder, and the resulting optional is compared with the expected one, where an empty optional
 * stands for failure. Common rules show in the rows: unknown keys are ignored, null counts as
 * absent for optional fields, and one field of the wrong type fails the whole answer. Several
 * tests also check the error text, which begins with the path of the offending value.
 */
#include "hub/HubJson.h"

#include <QJsonDocument>
#include <QtTest>

using OptionalSummary = std::optional<HFModelSummary>;
using OptionalSummaries = std::optional<QList<HFModelSummary>>;
using OptionalDetail = std::optional<HFModelDetail>;
using OptionalOwner = std::optional<HFOwner>;
using OptionalRepoFiles = std::optional<HFRepoFiles>;

namespace {

// Parses the JSON text of a row for the decoder tests. A text that does not parse is a mistake in
// the test itself, so the program aborts; otherwise a row that expects failure could pass for the
// wrong reason. QVERIFY is no help here, because it returns without a value.
QJsonValue json(const QByteArray& text)
{
    QString error;
    const std::optional<QJsonValue> value = parseJsonBody(text, &error);
    if (!value)
        qFatal("fixture is not JSON: %s", qPrintable(error));
    return *value;
}

// The other fields keep their defaults, so comparing with this also proves that the decoder left
// them untouched.
HFModelSummary summaryWithID(const QString& id)
{
    HFModelSummary summary;
    summary.id = id;
    return summary;
}

// Builds the expected list in the given order, which matters because list comparison depends on
// order.
QList<HFModelDetail::Sibling> siblings(const QStringList& names)
{
    QList<HFModelDetail::Sibling> list;
    for (const QString& name : names)
        list.append({name});
    return list;
}

// The model detail asked with blobs=true as the hub answers it: every sibling with its Git blob id and
// size, the large ones with their LFS record; the keys this client does not read stay in.
const QByteArray blobsAnswer = R"({"_id":"66a1f0c2e4b0a1b2c3d4e5f6","id":"acme/Corvid-8B-GGUF",
    "modelId":"acme/Corvid-8B-GGUF","author":"acme","sha":"9f3c2a1b4d5e6f708192a3b4c5d6e7f809a1b2c3",
    "lastModified":"2024-07-25T10:12:48.000Z","private":false,"disabled":false,"gated":false,
    "downloads":120345,"likes":88,"tags":["gguf","text-generation"],"pipeline_tag":"text-generation",
    "library_name":"gguf","createdAt":"2024-07-24T18:01:02.000Z",
    "siblings":[
      {"rfilename":".gitattributes","blobId":"a6344aac8c09253b3b630fb776ae94478aa0275b","size":1629},
      {"rfilename":"README.md","blobId":"5c2d8b1e0f9a7c6b4d3e2f1a0b9c8d7e6f5a4b3c","size":5034},
      {"rfilename":"corvid-8b.Q4_K_M.gguf","blobId":"0b4e7c1d2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c","size":4920734016,
       "lfs":{"sha256":"7fe3b1a2c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f","size":4920734016,
              "pointerSize":135}}],
    "spaces":[],"usedStorage":4920740679})";

// Compared ahead of the values themselves, so that a failure reads "present" against "absent" even
// where QCOMPARE has no text form for T.
template <typename T> QString describe(const std::optional<T>& value)
{
    return value ? QStringLiteral("present") : QStringLiteral("absent");
}

}   // namespace

class TestHubJson : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void summary_data();
    void summary();
    void summaries_data();
    void summaries();
    void detail_data();
    void detail();
    void owner_data();
    void owner();
    void repoFiles_data();
    void repoFiles();
    void errorNamesThePlace_data();
    void errorNamesThePlace();
    void bodyThatIsNotJson_data();
    void bodyThatIsNotJson();
};

void TestHubJson::summary_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<OptionalSummary>("expected");

    HFModelSummary full;
    full.id = QStringLiteral("acme/Corvid-8B");
    full.downloads = 120345;
    // Zero is a real count and must arrive as a value, not be taken for a missing field.
    full.likes = 0;
    full.libraryName = QStringLiteral("transformers");
    full.pipelineTag = QStringLiteral("text-generation");
    full.tags = QStringList{QStringLiteral("gguf"), QStringLiteral("8b")};
    QTest::newRow("every field") << QByteArray(R"({"id":"acme/Corvid-8B","downloads":120345,"likes":0,
        "library_name":"transformers","pipeline_tag":"text-generation","tags":["gguf","8b"]})")
                                 << OptionalSummary(full);

    QTest::newRow("only id") << QByteArray(R"({"id":"a/b"})") << OptionalSummary(summaryWithID("a/b"));
    QTest::newRow("nulls are absent")
        << QByteArray(
               R"({"id":"a/b","downloads":null,"likes":null,"library_name":null,"pipeline_tag":null,"tags":null})")
        << OptionalSummary(summaryWithID("a/b"));
    // The camel-case and capitalised spellings count as unknown keys: they neither fill a field
    // nor cause an error, so just the id remains.
    QTest::newRow("keys are matched as spelled")
        << QByteArray(R"({"id":"a/b","libraryName":"x","pipelineTag":"y","Likes":3})")
        << OptionalSummary(summaryWithID("a/b"));

    // An empty array and a missing key are different results: here tags holds an empty list, while
    // in "only id" it stays at its default.
    HFModelSummary emptyTags = summaryWithID("a/b");
    emptyTags.tags = QStringList();
    QTest::newRow("empty tags are present") << QByteArray(R"({"id":"a/b","tags":[]})") << OptionalSummary(emptyTags);

    // Both numbers must stay integers from parser to field. Through a double, the downloads would
    // round up to 2^63, one past the qint64 range, and the likes down to 9007199254740992.
    HFModelSummary extremes = summaryWithID("a/b");
    extremes.downloads = std::numeric_limits<qint64>::max();
    extremes.likes = 9007199254740993;   // 2^53 + 1: no double holds it
    QTest::newRow("64-bit integers exactly")
        << QByteArray(R"({"id":"a/b","downloads":9223372036854775807,"likes":9007199254740993})")
        << OptionalSummary(extremes);

    // What counts is the value, not the spelling: 3.0 is accepted as 3, while 1.5 further down is
    // refused rather than rounded.
    HFModelSummary wholeDouble = summaryWithID("a/b");
    wholeDouble.likes = 3;
    QTest::newRow("whole number written with a fraction")
        << QByteArray(R"({"id":"a/b","likes":3.0})") << OptionalSummary(wholeDouble);

    // The remaining rows must fail. The id is the one required field, so leaving it out or setting
    // it to null is an error, unlike null in the optional fields above. An optional field of the
    // wrong type is not dropped either; it fails the summary.
    QTest::newRow("missing id") << QByteArray(R"({"downloads":3})") << OptionalSummary();
    QTest::newRow("null id") << QByteArray(R"({"id":null})") << OptionalSummary();
    QTest::newRow("numeric id") << QByteArray(R"({"id":7})") << OptionalSummary();
    QTest::newRow("string likes") << QByteArray(R"({"id":"a/b","likes":"12"})") << OptionalSummary();
    QTest::newRow("fractional downloads") << QByteArray(R"({"id":"a/b","downloads":1.5})") << OptionalSummary();
    // One more than the largest qint64. It must be refused, not clamped to the maximum or wrapped
    // to a negative count.
    QTest::newRow("downloads 2^63") << QByteArray(R"({"id":"a/b","downloads":9223372036854775808})")
                                    << OptionalSummary();
    QTest::newRow("boolean likes") << QByteArray(R"({"id":"a/b","likes":true})") << OptionalSummary();
    QTest::newRow("tags as a string") << QByteArray(R"({"id":"a/b","tags":"gguf"})") << OptionalSummary();
    QTest::newRow("tag that is no string") << QByteArray(R"({"id":"a/b","tags":["gguf",4]})") << OptionalSummary();
    QTest::newRow("pipeline_tag as an object") << QByteArray(R"({"id":"a/b","pipeline_tag":{}})") << OptionalSummary();
    // The element inside is a valid summary, but the decoder does not unwrap the array.
    QTest::newRow("array instead of object") << QByteArray(R"([{"id":"a/b"}])") << OptionalSummary();
}

void TestHubJson::summary()
{
    QFETCH(QByteArray, input);
    QFETCH(OptionalSummary, expected);

    QString error;
    const OptionalSummary decoded = decodeModelSummary(json(input), &error);
    // Goes first because a failing QCOMPARE ends the function, and this one gives the clearer
    // message.
    QCOMPARE(describe(decoded), describe(expected));
    QCOMPARE(decoded, expected);
    // Ties the error text to the outcome in both directions: a failure must explain itself, and a
    // success must leave the string empty.
    QCOMPARE(error.isEmpty(), decoded.has_value());
}

void TestHubJson::summaries_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<OptionalSummaries>("expected");

    // No models is a success with an empty list, not the empty optional that means failure.
    QTest::newRow("empty") << QByteArray("[]") << OptionalSummaries(QList<HFModelSummary>());
    // The ids are deliberately out of alphabetical order, so any sorting in the decoder would show
    // up here.
    QTest::newRow("kept in the hub's order")
        << QByteArray(R"([{"id":"z/last"},{"id":"a/first"},{"id":"m/middle"}])")
        << OptionalSummaries(QList{summaryWithID("z/last"), summaryWithID("a/first"), summaryWithID("m/middle")});
    // The good first element is not returned on its own: the result is the full list or nothing.
    QTest::newRow("one bad element fails the list")
        << QByteArray(R"([{"id":"a/b"},{"id":"c/d","likes":"many"}])") << OptionalSummaries();
    QTest::newRow("element that is no object") << QByteArray(R"([{"id":"a/b"},"c/d"])") << OptionalSummaries();
    QTest::newRow("object instead of array") << QByteArray(R"({"id":"a/b"})") << OptionalSummaries();
}

void TestHubJson::summaries()
{
    QFETCH(QByteArray, input);
    QFETCH(OptionalSummaries, expected);

    // No error string is passed here, so the decoder must also work without one, including in the
    // rows that fail.
    const OptionalSummaries decoded = decodeModelSummaries(json(input));
    QCOMPARE(describe(decoded), describe(expected));
    QCOMPARE(decoded, expected);
}

void TestHubJson::detail_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<OptionalDetail>("expected");

    HFModelDetail full;
    full.sha = QStringLiteral("0123abcd");
    // Larger than 2^32 (4294967296), so a 32-bit step on the way would change the value.
    full.usedStorage = 16060522496;
    full.siblings = siblings({QStringLiteral("config.json"), QStringLiteral("onnx/model.onnx")});
    QTest::newRow("every field") << QByteArray(R"({"sha":"0123abcd","usedStorage":16060522496,
        "siblings":[{"rfilename":"config.json","size":12},{"rfilename":"onnx/model.onnx"}],"private":false})")
                                 << OptionalDetail(full);

    // Nothing is required in a detail, unlike the id of a summary, so an empty object decodes to a
    // default one.
    QTest::newRow("empty object") << QByteArray("{}") << OptionalDetail(HFModelDetail());

    // Sizes and LFS records change nothing for the detail: it reads the file names only.
    HFModelDetail blobs;
    blobs.sha = QStringLiteral("9f3c2a1b4d5e6f708192a3b4c5d6e7f809a1b2c3");
    // Equals the sum of the three file sizes in blobsAnswer: 1629 + 5034 + 4920734016. Keep them
    // in step when editing the fixture.
    blobs.usedStorage = 4920740679;
    blobs.siblings = siblings({".gitattributes", "README.md", "corvid-8b.Q4_K_M.gguf"});
    QTest::newRow("answer with blobs") << blobsAnswer << OptionalDetail(blobs);
    // A negative size or an lfs record without sha256 makes decodeRepoFiles fail, as its own rows
    // show. The detail decoder must accept the same sibling, since it does not look at those keys.
    QTest::newRow("odd sizes are not the detail's business")
        << QByteArray(R"({"siblings":[{"rfilename":"a.bin","size":-1,"lfs":{"oid":"x"}}]})") << OptionalDetail([] {
               HFModelDetail detail;
               detail.siblings = siblings({"a.bin"});
               return detail;
           }());
    QTest::newRow("nulls are absent") << QByteArray(R"({"sha":null,"usedStorage":null,"siblings":null})")
                                      << OptionalDetail(HFModelDetail());

    // Assigning an empty list makes siblings present, which differs from the default that a
    // missing or null key gives.
    HFModelDetail noFiles;
    noFiles.siblings = QList<HFModelDetail::Sibling>();
    QTest::newRow("empty siblings are present") << QByteArray(R"({"siblings":[]})") << OptionalDetail(noFiles);

    // The bad element stands between two good ones, so this catches a decoder that skips it and
    // returns just a.bin and c.bin.
    QTest::newRow("sibling without rfilename")
        << QByteArray(R"({"siblings":[{"rfilename":"a.bin"},{"size":3},{"rfilename":"c.bin"}]})") << OptionalDetail();
    QTest::newRow("sibling with null rfilename")
        << QByteArray(R"({"siblings":[{"rfilename":null}]})") << OptionalDetail();
    QTest::newRow("sibling that is a string") << QByteArray(R"({"siblings":["a.bin"]})") << OptionalDetail();
    QTest::newRow("siblings as an object") << QByteArray(R"({"siblings":{"rfilename":"a.bin"}})") << OptionalDetail();
    QTest::newRow("usedStorage 2^63") << QByteArray(R"({"usedStorage":9223372036854775808})") << OptionalDetail();
    QTest::newRow("usedStorage 1.5") << QByteArray(R"({"usedStorage":1.5})") << OptionalDetail();
    QTest::newRow("usedStorage as a string") << QByteArray(R"({"usedStorage":"12"})") << OptionalDetail();
    QTest::newRow("numeric sha") << QByteArray(R"({"sha":12})") << OptionalDetail();
}

void TestHubJson::detail()
{
    QFETCH(QByteArray, input);
    QFETCH(OptionalDetail, expected);

    const OptionalDetail decoded = decodeModelDetail(json(input));
    QCOMPARE(describe(decoded), describe(expected));
    QCOMPARE(decoded, expected);
}

void TestHubJson::owner_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<OptionalOwner>("expected");

    // Both members are strings, so swapping them would still compile; the avatar URL comes first,
    // then the full name.
    const HFOwner acme{QStringLiteral("https://cdn.example/acme.png"), QStringLiteral("Acme Research")};
    QTest::newRow("both fields") << QByteArray(R"({"avatarUrl":"https://cdn.example/acme.png",
        "fullname":"Acme Research"})")
                                 << OptionalOwner(acme);
    // The extra keys cover a number, a boolean, an array and a null, so an unknown key is ignored
    // whatever its type.
    QTest::newRow("other keys are ignored") << QByteArray(R"({"avatarUrl":"https://cdn.example/acme.png",
        "fullname":"Acme Research","numModels":42,"isFollowing":false,"orgs":[{"name":"x"}],"details":null})")
                                            << OptionalOwner(acme);
    // Both fields are optional, so an owner without either is still a success.
    QTest::newRow("empty object") << QByteArray("{}") << OptionalOwner(HFOwner());
    QTest::newRow("nulls are absent") << QByteArray(R"({"avatarUrl":null,"fullname":null})")
                                      << OptionalOwner(HFOwner());
    QTest::newRow("numeric fullname") << QByteArray(R"({"fullname":3})") << OptionalOwner();
    QTest::newRow("avatarUrl as an object") << QByteArray(R"({"avatarUrl":{"url":"x"}})") << OptionalOwner();
    QTest::newRow("array instead of object") << QByteArray("[]") << OptionalOwner();
}

void TestHubJson::owner()
{
    QFETCH(QByteArray, input);
    QFETCH(OptionalOwner, expected);

    const OptionalOwner decoded = decodeOwner(json(input));
    QCOMPARE(describe(decoded), describe(expected));
    QCOMPARE(decoded, expected);
}

void TestHubJson::repoFiles_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<OptionalRepoFiles>("expected");
    QTest::addColumn<QString>("place");   // where a failure is reported; empty for a success

    HFRepoFiles corvid;
    corvid.sha = QStringLiteral("9f3c2a1b4d5e6f708192a3b4c5d6e7f809a1b2c3");
    // The values stand in the order name, size, blob id, LFS record. The final {} of the first two
    // files means no LFS record, as their JSON has no lfs key. For the third, the size appears
    // twice because the hub sends it both on the sibling and inside lfs; pointerSize is not kept.
    corvid.siblings = {
        {QStringLiteral(".gitattributes"), 1629, QStringLiteral("a6344aac8c09253b3b630fb776ae94478aa0275b"), {}},
        {QStringLiteral("README.md"), 5034, QStringLiteral("5c2d8b1e0f9a7c6b4d3e2f1a0b9c8d7e6f5a4b3c"), {}},
        {QStringLiteral("corvid-8b.Q4_K_M.gguf"), 4920734016,
         QStringLiteral("0b4e7c1d2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c"),
         HFRepoFiles::LfsInfo{QStringLiteral("7fe3b1a2c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f"),
                              4920734016}},
    };
    QTest::newRow("hub answer") << blobsAnswer << OptionalRepoFiles(corvid) << QString();

    // A missing size and a null one both give an absent size, not 0, so an unknown size stays
    // distinct from an empty file. The same holds for the LFS record.
    HFRepoFiles namesOnly;
    namesOnly.siblings = {{QStringLiteral("config.json"), {}, {}, {}}, {QStringLiteral("sub/w.bin"), {}, {}, {}}};
    QTest::newRow("names only: sizes absent")
        << QByteArray(R"({"siblings":[{"rfilename":"config.json"},{"rfilename":"sub/w.bin","size":null,"lfs":null}]})")
        << OptionalRepoFiles(namesOnly) << QString();
    // A list that is there but empty is fine; compare the two "siblings" rows below, where it is
    // missing or null.
    QTest::newRow("empty list") << QByteArray(R"({"siblings":[]})") << OptionalRepoFiles(HFRepoFiles()) << QString();
    HFRepoFiles huge;
    huge.siblings = {{QStringLiteral("w.gguf"), std::numeric_limits<qint64>::max(), {}, {}}};
    QTest::newRow("largest 64-bit size") << QByteArray(
                                                R"({"siblings":[{"rfilename":"w.gguf","size":9223372036854775807}]})")
                                         << OptionalRepoFiles(huge) << QString();

    // Here the list is required, whereas decodeModelDetail accepts an answer without it. The sha
    // stays optional, as the successful rows above show.
    QTest::newRow("no siblings") << QByteArray(R"({"sha":"abc"})") << OptionalRepoFiles() << QStringLiteral("siblings");
    QTest::newRow("null siblings") << QByteArray(R"({"siblings":null})") << OptionalRepoFiles()
                                   << QStringLiteral("siblings");
    // Indexes in the place count from zero: the first file is valid, so the error must name
    // siblings[1]. The value -3 is a proper integer and fails because sizes may not be negative.
    QTest::newRow("negative size") << QByteArray(
                                          R"({"siblings":[{"rfilename":"a","size":3},{"rfilename":"b","size":-3}]})")
                                   << OptionalRepoFiles() << QStringLiteral("siblings[1].size");
    QTest::newRow("size as a string") << QByteArray(R"({"siblings":[{"rfilename":"a","size":"3"}]})")
                                      << OptionalRepoFiles() << QStringLiteral("siblings[0].size");
    QTest::newRow("fractional size") << QByteArray(R"({"siblings":[{"rfilename":"a","size":2.5}]})")
                                     << OptionalRepoFiles() << QStringLiteral("siblings[0].size");
    // Once an lfs record is present, its sha256 and size are both required, though the sibling's
    // own size is not. The place follows the nesting down to the missing key.
    QTest::newRow("lfs without sha256") << QByteArray(
                                               R"({"siblings":[{"rfilename":"a","lfs":{"size":3,"pointerSize":130}}]})")
                                        << OptionalRepoFiles() << QStringLiteral("siblings[0].lfs.sha256");
    QTest::newRow("lfs without size")
        << QByteArray(R"({"siblings":[{"rfilename":"a","lfs":{"sha256":"ab","pointerSize":130}}]})")
        << OptionalRepoFiles() << QStringLiteral("siblings[0].lfs.size");
    QTest::newRow("lfs with a negative size")
        << QByteArray(R"({"siblings":[{"rfilename":"a","lfs":{"sha256":"ab","size":-1}}]})") << OptionalRepoFiles()
        << QStringLiteral("siblings[0].lfs.size");
    // The record itself has the wrong type, so the place stops at lfs and names no key inside it.
    QTest::newRow("lfs as a string") << QByteArray(R"({"siblings":[{"rfilename":"a","lfs":"ab"}]})")
                                     << OptionalRepoFiles() << QStringLiteral("siblings[0].lfs");
    QTest::newRow("numeric blobId") << QByteArray(R"({"siblings":[{"rfilename":"a","blobId":7}]})")
                                    << OptionalRepoFiles() << QStringLiteral("siblings[0].blobId");
    QTest::newRow("sibling without rfilename")
        << QByteArray(R"({"siblings":[{"size":3}]})") << OptionalRepoFiles() << QStringLiteral("siblings[0].rfilename");
}

void TestHubJson::repoFiles()
{
    QFETCH(QByteArray, input);
    QFETCH(OptionalRepoFiles, expected);
    QFETCH(QString, place);

    QString error;
    const OptionalRepoFiles decoded = decodeRepoFiles(json(input), &error);
    QCOMPARE(describe(decoded), describe(expected));
    QCOMPARE(decoded, expected);
    // The colon marks the end of the place. Without it, an expected "siblings[0].lfs" would also
    // match an error that starts with "siblings[0].lfs.size:".
    if (place.isEmpty())
        QVERIFY(error.isEmpty());
    else
        QVERIFY2(error.startsWith(place + QLatin1Char(':')), qPrintable(error));
}

// The reader's error travels to the user-facing error's detail; it must point at the culprit.
void TestHubJson::errorNamesThePlace_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("place");

    QTest::newRow("sibling field") << QByteArray(R"({"siblings":[{"rfilename":"a"},{"rfilename":5}]})")
                                   << QStringLiteral("siblings[1].rfilename");
    // The second element is an array instead of an object, so there is no field to name and the
    // place ends at the index.
    QTest::newRow("sibling element") << QByteArray(R"({"siblings":[{"rfilename":"a"},[]]})")
                                     << QStringLiteral("siblings[1]");
    // A top-level field is named without any prefix.
    QTest::newRow("integer field") << QByteArray(R"({"usedStorage":0.25})") << QStringLiteral("usedStorage");
}

void TestHubJson::errorNamesThePlace()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, place);

    QString error;
    // The input parses as JSON, so the error can come only from the decoder.
    QVERIFY(!decodeModelDetail(json(input), &error));
    QVERIFY2(error.startsWith(place + QLatin1Char(':')), qPrintable(error));
}

void TestHubJson::bodyThatIsNotJson_data()
{
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("html page") << QByteArray("<!DOCTYPE html><html><body>Maintenance</body></html>");
    // The closing ] and } are missing, as when a transfer breaks off; the part that did arrive
    // must not be used.
    QTest::newRow("truncated") << QByteArray(R"({"siblings":[{"rfilename":"a.bin"})");
    // An empty body is a failure with a message, not a null value or an empty object.
    QTest::newRow("empty") << QByteArray();
    // The text begins with a complete object, so the parser has to check that nothing but the
    // value is there.
    QTest::newRow("trailing garbage") << QByteArray(R"({"sha":"1"} x)");
}

void TestHubJson::bodyThatIsNotJson()
{
    QFETCH(QByteArray, body);

    QString error;
    // Calls the parser directly, because the json helper would abort the program on these bodies.
    QVERIFY(!parseJsonBody(body, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestHubJson)
#include "test_hub_json.moc"
