/*
 * Checks how a repository name becomes a family tag, a display name and a type label, and how a
 * folder walk finds a model's format. In the table-driven tests a _data function declares columns
 * and rows, and Qt Test then runs the partner once per row, where QFETCH reads inputs and QTEST
 * compares a result with the column it names. The name rules are tested both one token at a time
 * and through a whole ParsedModel. Test files are empty and live in temporary folders, so their
 * names alone can decide a format.
 */
#include "catalogue/NameParser.h"
#include "catalogue/ParsedModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

using Tags = std::optional<QStringList>;
using Label = std::optional<QString>;

// Typed as Label because a table cell must have exactly its column's type; a bare std::nullopt
// streamed into a Label column would not match.
const Label none = std::nullopt;

// A failing QVERIFY returns only from touch: it marks the running test as failed, but the caller
// goes on. The macro needs a function returning void.
void touch(const QString& path)
{
    // Opening for writing creates the file but not its parents, so nested paths such as
    // a/b/c/model.GGUF need their folders first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}   // namespace

// Qt Test keeps cells as meta types, so both aliases are declared before the first addColumn that
// uses them, and at global scope, where the macro has to stand.
Q_DECLARE_METATYPE(Tags)
Q_DECLARE_METATYPE(Label)

class TestNameParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void construction_data();
    void construction();
    void quantLabels_data();
    void quantLabels();
    void tokenRules_data();
    void tokenRules();
    void folderWalk_data();
    void folderWalk();
    void folderWalkListsLinksAndStopsAtTheLimit();
    void hubSearchResultNeverTouchesTheDisk();
};

// Each row: the model folder holds the listed files (paths relative to it); an empty list means a
// folder holding neither format.
void TestNameParser::construction_data()
{
    // The order and types of these columns must match the values streamed by the row lambda below.
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<QString>("repo");
    QTest::addColumn<Tags>("tags");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("familyTag");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<Label>("typeLabel");

    // Files that settle no format, so a label in such a row has to come from the name, the
    // publisher or the tags.
    const QStringList neither{QStringLiteral("README.md"), QStringLiteral("config.json")};
    auto row = [](const char* name, const QString& publisher, const QString& repo, const Tags& tags,
                  const QStringList& files, const QString& family, const QString& display, const Label& label) {
        QTest::newRow(name) << publisher << repo << tags << files << family << display << label;
    };

    // The worked examples.
    row("gguf in name", "acme-community", "Corvid-3.1-8B-Instruct-GGUF", {}, neither, "corvid",
        "Corvid 3.1 8B Instruct", "GGUF");
    // The token Borealis2.5 splits into name and version for display, while 4bit leaves the
    // display name and follows the format in the label.
    row("mlx publisher", "mlx-community", "Borealis2.5-7B-Instruct-4bit", {}, neither, "borealis",
        "Borealis 2.5 7B Instruct", "MLX 4bit");
    row("folder holds gguf", "labname", "DeepMoss-R1-Distill-7B-Q4_K_M", {}, {"DeepMoss-R1-Distill-7B-Q4_K_M.gguf"},
        "deepmoss", "DeepMoss R1 Distill 7B", "GGUF Q4_K_M");
    row("it token", "quillai", "quill-3-12b-it-GGUF", {}, neither, "quill", "Quill 3 12B IT", "GGUF");
    row("folder holds safetensors", "starlight", "Nimbus-8x7B-Instruct-v0.1", {},
        {"model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors", "config.json"}, "nimbus",
        "Nimbus 8x7B Instruct V0.1", "safetensors");
    row("tags give safetensors", "orbit", "Orbit3-30B-A3B", QStringList{"transformers", "Safetensors"}, neither,
        "orbit", "Orbit 3 30B A3B", "safetensors");
    row("no format", "pinecone", "pico-3n-E4B-it", {}, neither, "pico", "Pico 3N E4B IT", none);
    // A quantisation is a label on its own when no format is found.
    row("quant only", "someone", "tinyowl-1.1b-chat-v1.0-q8_0", {}, neither, "tinyowl", "Tinyowl 1.1b Chat V1.0",
        "Q8_0");
    row("bf16", "someone", "SmolOwl2-1.7B-Instruct-bf16", {}, neither, "smolowl", "SmolOwl 2 1.7B Instruct", "BF16");
    // Only 8bit reaches the label, yet Q6_K is dropped from the display name too.
    row("first quant wins", "someone", "Heron-2-moe-sft-dpo-8bit-Q6_K", {}, neither, "heron", "Heron 2 MOE SFT DPO",
        "8bit");
    row("int4", "someone", "model-int4-q4_0", {}, neither, "model", "Model", "INT4");
    row("gguf beats mlx publisher", "mlx-community", "Thing-GGUF", {}, neither, "thing", "Thing", "GGUF");
    row("cpp suffix", "someone", "owl.cpp", {}, neither, "owl", "Owl", none);
    // The format token is removed from the display name, leaving it empty, but still supplies the
    // family tag.
    row("only format", "someone", "GGUF", {}, neither, "gguf", "", "GGUF");
    // Two letters before the digit are too few to split for display, unlike the three of Owl3; the
    // family tag is cut at the digit all the same.
    row("short prefix", "someone", "Xy2-mini", {}, neither, "xy", "Xy2 Mini", none);
    row("leading digit", "someone", "7B-chat", {}, neither, "model", "7B Chat", none);

    // Edge cases of the rules.
    row("format and quant only", "someone", "MLX-4bit", {}, neither, "mlx", "", "MLX 4bit");
    row("empty hyphen pieces", "acme", "Corvid--8B-", {}, neither, "corvid", "Corvid 8B", none);
    row("publisher says gguf", "gguf-fans", "Corvid-8B", {}, neither, "corvid", "Corvid 8B", "GGUF");
    // GGUF in the publisher outranks an MLX token in the repo name, and the losing token still
    // vanishes from the display name.
    row("gguf publisher, mlx token", "gguf-fans", "Corvid-MLX-8B", {}, neither, "corvid", "Corvid 8B", "GGUF");
    row("name beats tags and folder", "acme", "Corvid-MLX", QStringList{"gguf"}, {"a.gguf"}, "corvid", "Corvid", "MLX");
    row("tags beat folder", "acme", "Corvid", QStringList{"mlx", "safetensors"}, {"a.gguf"}, "corvid", "Corvid", "MLX");
    // Tags that name no format do not end the search; the folder is consulted next.
    row("tags without format fall back to folder", "acme", "Corvid", QStringList{"transformers"}, {"a.gguf"}, "corvid",
        "Corvid", "GGUF");
    row("uppercase cpp suffix", "someone", "Owl.CPP-7B", {}, neither, "owl", "Owl 7B", none);
    row("all caps kept", "someone", "CHAT", {}, neither, "chat", "CHAT", none);

    // Unicode: characters are grapheme clusters, digits and letters are Unicode's, case mapping is full.
    row("arabic-indic digit splits", "someone", QString::fromUtf8("Corvid٣-٨B"), {}, neither, "corvid",
        QString::fromUtf8("Corvid ٣ ٨B"), none);
    row("fullwidth digit quant", "someone", QString::fromUtf8("Corvid-q４_k_m"), {}, neither, "corvid", "Corvid",
        QString::fromUtf8("Q４_K_M"));
    row("fullwidth digit bits", "someone", QString::fromUtf8("Corvid-４bit"), {}, neither, "corvid", "Corvid",
        QString::fromUtf8("４bit"));
    row("superscript is a number", "someone", QString::fromUtf8("Corvid²"), {}, neither, "corvid",
        QString::fromUtf8("Corvid ²"), none);
    // X and e with its accent are two characters but three code points. Counting code points would
    // reach three and split the 2 off, as in Owl3.
    row("combining mark is one character", "someone", QString::fromUtf8("Xe\u03012-cafe\u0301"), {}, neither,
        QString::fromUtf8("xe\u0301"), QString::fromUtf8("Xe\u03012 Cafe\u0301"), none);
    // The first token has three letters and splits; the second has two and does not. Each letter
    // takes two UTF-16 units, so counting units would split both.
    row("letters outside the BMP", "someone", QString::fromUtf8("𐐨𐐨𐐨3-𐐀𐐨3"), {}, neither, QString::fromUtf8("𐐨𐐨𐐨"),
        QString::fromUtf8("𐐀𐐨𐐨 3 𐐀𐐨3"), none);
    // Lowercasing the whole word gives the final form of sigma, which letter-by-letter mapping
    // would miss. In the display name only the first letter changes, so the last sigma of the
    // second word stays as written.
    row("greek final sigma", "someone", QString::fromUtf8("ΟΔΟΣ-λογοσ"), {}, neither, QString::fromUtf8("οδος"),
        QString::fromUtf8("ΟΔΟΣ Λογοσ"), none);
    row("sharp s uppercases to two letters", "someone", QString::fromUtf8("ßeta"), {}, neither,
        QString::fromUtf8("ßeta"), QString::fromUtf8("SSeta"), none);
}

void TestNameParser::construction()
{
    QFETCH(QString, publisher);
    QFETCH(QString, repo);
    QFETCH(Tags, tags);
    QFETCH(QStringList, files);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString& file : files)
        touch(folder.filePath(file));

    // The temporary folder outlives the model, so its files are present throughout the checks
    // below.
    const ParsedModel model(publisher, repo, folder.path(), Source::lmStudio, tags);
    QTEST(model.familyTag(), "familyTag");
    QTEST(model.displayName(), "displayName");
    QTEST(model.typeLabel(), "typeLabel");
    QCOMPARE(model.publisher(), publisher);
    QCOMPARE(model.repo(), repo);
    QCOMPARE(model.fullPath(), folder.path());
    QCOMPARE(model.source(), Source::lmStudio);
}

void TestNameParser::quantLabels_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<Label>("label");
    QTest::newRow("4bit") << "4BIT" << Label("4bit");
    QTest::newRow("16bit") << "16bit" << Label("16bit");
    // Two digits are the most a bit count may have here: 16bit passes, 128bit does not.
    QTest::newRow("three digit bits") << "128bit" << none;
    QTest::newRow("q4_k_m") << "q4_k_m" << Label("Q4_K_M");
    QTest::newRow("Q8_0") << "Q8_0" << Label("Q8_0");
    QTest::newRow("no underscore") << "q4km" << none;
    QTest::newRow("two letters before digit") << "iq4_xs" << none;
    QTest::newRow("trailing underscore") << "q4_" << none;
    QTest::newRow("fp16") << "Fp16" << Label("FP16");
    QTest::newRow("b16") << "b16" << Label("B16");
    QTest::newRow("int8") << "Int8" << Label("INT8");
    QTest::newRow("int alone") << "int" << none;
    // Whole-token matching: a pattern anchored with $ alone would also accept a trailing line break.
    QTest::newRow("trailing newline") << "4bit\n" << none;
    // The start q4_0x would pass by itself; the final hyphen must reject the whole token.
    QTest::newRow("prefix only") << "q4_0x-" << none;
}

void TestNameParser::quantLabels()
{
    QFETCH(QString, token);
    QTEST(quantLabel(token), "label");
}

void TestNameParser::tokenRules_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("split");
    QTest::addColumn<QString>("pretty");
    QTest::addColumn<QString>("family");
    // prettifyToken leaves the digits attached; the space in "Borealis 2.5" comes from splitting
    // first and prettifying each piece.
    QTest::newRow("Borealis2.5") << "Borealis2.5" << QStringList{"Borealis", "2.5"} << "Borealis2.5"
                                 << "borealis";
    QTest::newRow("Owl3") << "Owl3" << QStringList{"Owl", "3"} << "Owl3"
                          << "owl";
    QTest::newRow("R1") << "R1" << QStringList{"R1"} << "R1"
                        << "r";
    QTest::newRow("no digit") << "instruct" << QStringList{"instruct"} << "Instruct"
                              << "instruct";
    QTest::newRow("digit first") << "8b" << QStringList{"8b"} << "8B"
                                 << "model";
    QTest::newRow("version") << "3.1" << QStringList{"3.1"} << "3.1"
                             << "model";
    QTest::newRow("letter digit letter") << "a3b" << QStringList{"a3b"} << "A3B"
                                         << "a";
    QTest::newRow("v0.1") << "v0.1" << QStringList{"v0.1"} << "V0.1"
                          << "v";
    // The letter stays small after a decimal number, although 8b becomes 8B.
    QTest::newRow("1.1b") << "1.1b" << QStringList{"1.1b"} << "1.1b"
                          << "model";
    QTest::newRow("8x7B") << "8x7B" << QStringList{"8x7B"} << "8x7B"
                          << "model";
    QTest::newRow("vlm") << "Vlm" << QStringList{"Vlm"} << "VLM"
                         << "vlm";
    QTest::newRow("only .cpp") << ".cpp" << QStringList{".cpp"} << ""
                               << "model";
    QTest::newRow("one letter") << "x" << QStringList{"x"} << "X"
                                << "x";
    // Splitting an empty token still gives one piece, the empty string, not an empty list.
    QTest::newRow("empty") << "" << QStringList{""} << ""
                           << "model";
}

void TestNameParser::tokenRules()
{
    QFETCH(QString, token);
    QTEST(splitAtFirstDigit(token), "split");
    QTEST(prettifyToken(token), "pretty");
    QTEST(familyTagFor(token), "family");
}

void TestNameParser::folderWalk_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<Label>("format");
    QTest::newRow("empty") << QStringList{} << none;
    QTest::newRow("gguf deep in a subfolder") << QStringList{"a/b/c/model.GGUF"} << Label("GGUF");
    // Finding safetensors must not end the walk, since a gguf file further down still decides the
    // format.
    QTest::newRow("gguf wins over safetensors")
        << QStringList{"a.safetensors", "b.safetensors", "sub/c.gguf"} << Label("GGUF");
    QTest::newRow("hidden file ignored") << QStringList{".model.gguf", "x.safetensors"} << Label("safetensors");
    QTest::newRow("hidden folder not entered") << QStringList{".cache/model.gguf"} << none;
    QTest::newRow("extension only after the last dot") << QStringList{"model.gguf.part"} << none;
    QTest::newRow("name without extension") << QStringList{"gguf"} << none;
}

void TestNameParser::folderWalk()
{
    QFETCH(QStringList, files);
    QTemporaryDir folder;
    for (const QString& file : files)
        touch(folder.filePath(file));
    QTEST(formatFromFolder(folder.path()), "format");
}

void TestNameParser::folderWalkListsLinksAndStopsAtTheLimit()
{
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    touch(elsewhere.filePath("linked/model.gguf"));
    touch(elsewhere.filePath("target.gguf"));
    // Links count by their own names: a link named .bin to a .gguf file is no gguf, and a link to a
    // folder is not entered.
    QVERIFY(QFile::link(elsewhere.filePath("linked"), folder.filePath("folderlink")));
    QVERIFY(QFile::link(elsewhere.filePath("target.gguf"), folder.filePath("weights.bin")));
    QCOMPARE(formatFromFolder(folder.path()), none);
    // The target is a .gguf file, so the answer safetensors can come only from the link's own
    // name.
    QVERIFY(QFile::link(elsewhere.filePath("target.gguf"), folder.filePath("shard.safetensors")));
    QCOMPARE(formatFromFolder(folder.path()), Label("safetensors"));

    // A chain of single-entry folders makes the walk's order certain: d, d/d, …, then the file.
    for (const int depth : {formatFolderEntryLimit - 1, formatFolderEntryLimit}) {
        QTemporaryDir chain;
        const QString file = chain.filePath(QStringLiteral("d/").repeated(depth) + QStringLiteral("model.gguf"));
        touch(file);
        // The file is entry depth + 1 of the walk. At one folder below the limit it is the last
        // entry looked at; at the limit it is one too far and no format is found.
        QCOMPARE(formatFromFolder(chain.path()), depth < formatFolderEntryLimit ? Label("GGUF") : none);
    }
}

void TestNameParser::hubSearchResultNeverTouchesTheDisk()
{
    // An empty path names no folder, not the current one.
    QTemporaryDir current;
    // Bait: if the empty path were taken as the current folder, this file would turn the label
    // into GGUF. Neither the name nor the tags give a format, so nothing else hides that mistake.
    touch(current.filePath("model.gguf"));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(current.path());
    const ParsedModel model("acme", "Corvid-8B", "", Source::huggingFace, QStringList{"transformers"});
    // The current folder belongs to the whole process. It is restored before the comparisons
    // because a failing QCOMPARE returns at once and would leave later tests in a deleted folder.
    QDir::setCurrent(previous);
    QCOMPARE(model.typeLabel(), none);
    QCOMPARE(model.fullPath(), QString());
}

QTEST_GUILESS_MAIN(TestNameParser)
#include "test_name_parser.moc"
