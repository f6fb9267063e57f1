/*
 * Turns model names and byte counts into text and checks the rules for it: Unicode case, splitting
 * into visible characters, white space, ordering, lookup keys and decimal sizes. Each table of
 * rows feeds one short body that hands the values to free functions and compares exactly. The
 * tests share no state and read nothing from disk, so they can run in any order. The sorting test
 * builds on the same ground as the ordering one: it needs composed and decomposed spellings to
 * count as equal.
 */
#include "catalogue/ByteFormatter.h"
#include "catalogue/ModelKey.h"
#include "catalogue/ModelSort.h"
#include "catalogue/ParsedModel.h"
#include "catalogue/TextRules.h"

#include <QTest>

class TestTextRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void caseMapping_data();
    void caseMapping();
    void clusters_data();
    void clusters();
    void whitespace_data();
    void whitespace();
    void codePointOrder_data();
    void codePointOrder();
    void nameSortIsStableAndNormalised();
    void keys_data();
    void keys();
    void byteCounts_data();
    void byteCounts();
};

void TestTextRules::caseMapping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("upper");
    QTest::newRow("ascii") << "Corvid-8B"
                           << "corvid-8b"
                           << "CORVID-8B";
    // A capital sigma at the end of a word becomes ς and elsewhere σ, and a full stop after it
    // still counts as an end. Mapping letter by letter, without looking at the neighbours, would
    // get this wrong.
    QTest::newRow("final sigma") << QString::fromUtf8("ΟΔΟΣ ΟΔΟΣ.") << QString::fromUtf8("οδος οδος.")
                                 << QString::fromUtf8("ΟΔΟΣ ΟΔΟΣ.");
    // Upper case can be longer than its source: 6 characters become 7 here, so a result cannot be
    // written over the input in place.
    QTest::newRow("sharp s grows") << QString::fromUtf8("straße") << QString::fromUtf8("straße")
                                   << QString::fromUtf8("STRASSE");
    // Each of these letters takes two UTF-16 units. Mapping unit by unit would leave them as they
    // are.
    QTest::newRow("outside the BMP") << QString::fromUtf8("𐐀𐐨") << QString::fromUtf8("𐐨𐐨") << QString::fromUtf8("𐐀𐐀");
    // Root locale: no Turkish dotless i whatever the user's locale.
    QTest::newRow("capital I") << "TITLE"
                               << "title"
                               << "TITLE";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestTextRules::caseMapping()
{
    QFETCH(QString, text);
    QTEST(lowercased(text), "lower");
    QTEST(uppercased(text), "upper");
}

void TestTextRules::clusters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QList<bool>>("letter");
    QTest::addColumn<QList<bool>>("number");
    QTest::addColumn<QList<bool>>("upper");
    QTest::newRow("combining mark") << QString::fromUtf8("Ae\u03012")
                                    << QStringList{"A", QString::fromUtf8("e\u0301"), "2"}
                                    << QList<bool>{true, true, false} << QList<bool>{false, false, true}
                                    << QList<bool>{true, false, false};
    // The second character is an Arabic-Indic three: a number though it is not ASCII, and not a
    // letter.
    QTest::newRow("surrogate pair") << QString::fromUtf8("𐐀٣")
                                    << QStringList{QString::fromUtf8("𐐀"), QString::fromUtf8("٣")}
                                    << QList<bool>{true, false} << QList<bool>{false, true} << QList<bool>{true, false};
    // 千 is a letter with a numeric value; ½ a number that is no digit.
    QTest::newRow("numeric values") << QString::fromUtf8("千½")
                                    << QStringList{QString::fromUtf8("千"), QString::fromUtf8("½")}
                                    << QList<bool>{true, false} << QList<bool>{true, true} << QList<bool>{false, false};
    // The accent does not hide the capital: the cluster as a whole is still a letter and still
    // upper case.
    QTest::newRow("capital with mark") << QString::fromUtf8("E\u0301") << QStringList{QString::fromUtf8("E\u0301")}
                                       << QList<bool>{true} << QList<bool>{false} << QList<bool>{true};
    QTest::newRow("empty") << "" << QStringList{} << QList<bool>{} << QList<bool>{} << QList<bool>{};
}

void TestTextRules::clusters()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QFETCH(QList<bool>, letter);
    QFETCH(QList<bool>, number);
    QFETCH(QList<bool>, upper);
    const QStringList found = graphemeClusters(text);
    QCOMPARE(found, expected);
    // QCOMPARE above returns on a mismatch, so found is as long as expected here. The three lists
    // of a row must have that length too, since at() does not allow an index beyond the end.
    for (qsizetype i = 0; i < found.size(); ++i) {
        QCOMPARE(isLetter(found.at(i)), letter.at(i));
        QCOMPARE(hasNumericValue(found.at(i)), number.at(i));
        QCOMPARE(isUppercase(found.at(i)), upper.at(i));
    }
}

void TestTextRules::whitespace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("ascii") << "  corvid 8b \n"
                           << "corvid 8b" << QStringList{"corvid", "8b"};
    // Trimming takes U+3000 and U+2029 from the ends but leaves the inner run as it was. Splitting
    // treats that run of three separators as one, so no empty piece appears.
    QTest::newRow("unicode spaces and breaks")
        << QString::fromUtf8("\u3000corvid\u00A0\u2028 8b\u2029") << QString::fromUtf8("corvid\u00A0\u2028 8b")
        << QStringList{"corvid", "8b"};
    // Text of nothing but space gives an empty string when trimmed and an empty list when split,
    // not a list with one empty piece.
    QTest::newRow("only space") << " \t\n"
                                << "" << QStringList{};
    QTest::newRow("outside the BMP kept")
        << QString::fromUtf8(" 𐐀 ") << QString::fromUtf8("𐐀") << QStringList{QString::fromUtf8("𐐀")};
}

void TestTextRules::whitespace()
{
    QFETCH(QString, text);
    QTEST(trimmedWhitespace(text), "trimmed");
    QTEST(splitOnWhitespace(text), "pieces");
}

void TestTextRules::codePointOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    // The texts agree up to "corvid ", then "3" (U+0033) stands below "i" (U+0069).
    QTest::newRow("digits before letters") << "corvid 3"
                                           << "corvid instruct" << -1;
    QTest::newRow("prefix first") << "corvid"
                                  << "corvid 3" << -1;
    // UTF-16 order would put the surrogate pair (D801 …) before U+FF41.
    QTest::newRow("outside the BMP after U+FF41") << QString::fromUtf8("𐐨") << QString::fromUtf8("ａ") << 1;
    // Decomposed, e + U+0301 would sort before f; composed, é (U+00E9) sorts after it.
    QTest::newRow("NFD compared as NFC") << QString::fromUtf8("cafe\u0301") << "caff" << 1;
    QTest::newRow("NFD equals NFC") << QString::fromUtf8("cafe\u0301") << QString::fromUtf8("café") << 0;
}

void TestTextRules::codePointOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(compareCodePoints(a, b), order);
    // Swapping the arguments must flip the sign exactly. The test compares with -1, 0 and 1, so a
    // comparison returning some other negative or positive number would fail.
    QCOMPARE(compareCodePoints(b, a), -order);
    // Equal texts must give false: a sort needs a strict order, and "less" in both directions
    // would break it.
    QCOMPARE(nameKeyLess(a, b), order < 0);
}

void TestTextRules::nameSortIsStableAndNormalised()
{
    auto model = [](const QString& publisher, const QString& repo) {
        return ParsedModel(publisher, repo, QString(), Source::huggingFace);
    };
    // The publishers only label the models, so the order after sorting can be read off, even for
    // the two whose names are equal.
    QList<ParsedModel> models{
        model("first", QString::fromUtf8("Cafe\u0301")),   // decomposed
        model("x", "Corvid-Instruct"),
        model("second", QString::fromUtf8("Café")),   // composed: equal key, keeps its place
        model("y", "Caff"),
        model("z", "corvid-3"),
        model("w", "7B"),
    };
    sortByName(models);
    QStringList order;
    for (const ParsedModel& m : std::as_const(models))
        order.append(m.publisher());
    // "Caff" leads because f (U+0066) is below the composed é (U+00E9). "7B" comes last although
    // digits precede letters, so the order follows the sort key and not the bare repo name.
    QCOMPARE(order, (QStringList{"y", "first", "second", "z", "x", "w"}));
    // Index 3 is "corvid-3" after sorting. Its key is in lower case, has a space for the hyphen
    // and repeats the first word in front.
    QCOMPARE(nameSortKey(models.at(3)), QStringLiteral("corvid corvid 3"));
}

void TestTextRules::keys_data()
{
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<QString>("repo");
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << "Org"
                           << "Model-7B"
                           << "org/model-7b";
    // The slash stays when there is no publisher, so the key keeps its two parts and cannot be
    // taken for a bare name.
    QTest::newRow("no publisher") << ""
                                  << "LegacyName"
                                  << "/legacyname";
    QTest::newRow("final sigma") << QString::fromUtf8("ΟΔΟΣ") << "X" << QString::fromUtf8("οδος/x");
}

void TestTextRules::keys()
{
    QFETCH(QString, publisher);
    QFETCH(QString, repo);
    QTEST(loadedModelKey(ParsedModel(publisher, repo, QString(), Source::lmStudio)), "key");
}

void TestTextRules::byteCounts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // The explicit qint64 is needed: Qt Test checks the type of each value against its column, and
    // a plain int would not match.
    QTest::newRow("0") << qint64(0) << "0 bytes";
    QTest::newRow("1") << qint64(1) << "1 byte";
    QTest::newRow("999") << qint64(999) << "999 bytes";
    QTest::newRow("1000") << qint64(1000) << "1 KB";
    // KB shows no decimals: 1.499 rounds to 1, and 1.5 in the next row rounds up to 2. Units step
    // by 1000, not 1024.
    QTest::newRow("1499") << qint64(1499) << "1 KB";
    QTest::newRow("1500") << qint64(1500) << "2 KB";
    QTest::newRow("999 499") << qint64(999'499) << "999 KB";
    // 999.999 KB would round to 1000 KB, so the value moves up a unit and reads 1 MB. The unit has
    // to be settled after rounding.
    QTest::newRow("999 999") << qint64(999'999) << "1 MB";
    QTest::newRow("1 500 000") << qint64(1'500'000) << "1.5 MB";
    // MB keeps one decimal: 1.04 rounds to 1.0, and the closing zero is dropped.
    QTest::newRow("1 040 000") << qint64(1'040'000) << "1 MB";
    QTest::newRow("12 345 678") << qint64(12'345'678) << "12.3 MB";
    // 999.95 MB rounds to 1000.0 at one decimal, so it too moves up.
    QTest::newRow("999 950 000") << qint64(999'950'000) << "1 GB";
    QTest::newRow("4 000 000 000") << qint64(4'000'000'000) << "4 GB";
    QTest::newRow("4 340 000 000") << qint64(4'340'000'000) << "4.34 GB";
    // GB keeps two decimals, and a half rounds up: 4.305 becomes 4.31.
    QTest::newRow("4 305 000 000") << qint64(4'305'000'000) << "4.31 GB";
    QTest::newRow("4 300 000 000") << qint64(4'300'000'000) << "4.3 GB";
    QTest::newRow("999 995 000 000") << qint64(999'995'000'000) << "1 TB";
    QTest::newRow("2.5 TB") << qint64(2'500'000'000'000) << "2.5 TB";
    // TB is the last unit, so the number just grows, without a separator for thousands.
    QTest::newRow("beyond TB stays TB") << qint64(1'234'560'000'000'000) << "1234.56 TB";
    // 9223372036854775807 bytes are 9223372.0368… TB, which rounds to .04. Rounding by adding to
    // the byte count first would overflow at this value.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9223372.04 TB";
}

void TestTextRules::byteCounts()
{
    QFETCH(qint64, bytes);
    QTEST(byteFormatter(bytes), "text");
}

QTEST_GUILESS_MAIN(TestTextRules)
#include "test_text_rules.moc"
