/*
 * Checks the text and ordering logic behind the menu list without any window. A query goes through
 * searchTokens, and the tokens are then held against searchTexts of a model by matchesTokens.
 * Ordering is tested on plain lists through the static sortedEntries, while the steps between sort
 * modes need a LocalState instance driven by simulated clicks. Qt Test runs a slot once for each
 * row that its _data partner adds, so the column names in the two must agree.
 */
#include "catalogue/Catalogue.h"
#include "catalogue/FolderMeasure.h"
#include "menustate/LocalState.h"
#include "menustate/SearchMatching.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The time is fixed to UTC, so dates and their order do not depend on the machine's time zone.
ModelEntry entry(const QString& publisher, const QString& repo, qint64 bytes, qint64 secondsSinceEpoch)
{
    return ModelEntry{ParsedModel(publisher, repo, QString(), Source::lmStudio), bytes,
                      QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC), false};
}

// The publisher is part of the text because two test entries share the repo name Alpha-7B; without
// it a swap of those two would go unnoticed.
QStringList ids(const QList<ModelEntry>& entries)
{
    QStringList names;
    for (const ModelEntry& e : entries)
        names.append(e.model.publisher() + QLatin1Char('/') + e.model.repo());
    return names;
}

}   // namespace

class TestMenuSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tokens_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QString() << QStringList();
        // The no-break space U+00A0 separates words like any other blank, so it must not survive
        // as a token of its own.
        QTest::newRow("only blanks and line breaks") << QStringLiteral(" \t\n \u00a0") << QStringList();
        QTest::newRow("extra spaces around and between")
            << QStringLiteral("   Llama    GGUF  ") << QStringList{QStringLiteral("llama"), QStringLiteral("gguf")};
        QTest::newRow("slash stays inside a token")
            << QStringLiteral("Acme/Corv") << QStringList{QStringLiteral("acme/corv")};
        // A capital sigma at the end of a word becomes ς, not σ, so lowercasing has to take the
        // letter's position into account and cannot go character by character.
        QTest::newRow("full case mapping") << QStringLiteral("ΟΔΟΣ") << QStringList{QStringLiteral("οδος")};
    }
    void tokens()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QCOMPARE(searchTokens(query), expected);
    }

    void matching_data()
    {
        QTest::addColumn<QString>("publisher");
        QTest::addColumn<QString>("repo");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        const QString meta = QStringLiteral("Meta");
        const QString llama = QStringLiteral("Llama-3-70B-Instruct-GGUF");
        // A blank query gives an empty token list, and "every token matches" then holds for any
        // model, so a blank search hides nothing.
        QTest::newRow("no tokens match everything") << meta << llama << QStringLiteral("  ") << true;
        QTest::newRow("two words in different texts")
            << meta << QStringLiteral("Llama-3-8B-GGUF") << QStringLiteral("  Llama   GGUF ") << true;
        // "llama" is found but "70b" is not in an 8B name, and one missing token is enough to
        // reject the model.
        QTest::newRow("every token must match")
            << meta << QStringLiteral("Llama-3-8B-GGUF") << QStringLiteral("llama 70b") << false;
        // This single token spans publisher and repo, so it can only be found in a text that joins
        // both with a slash.
        QTest::newRow("publisher, slash, start of repo")
            << QStringLiteral("Acme") << QStringLiteral("Corvid-8B") << QStringLiteral("acme/corv") << true;
        // In "acme/corvid-8b" the slash follows "acme", so "acm/corv" is no substring of it.
        // Publisher and repo parts are not matched separately around the slash.
        QTest::newRow("slash text needs the real publisher")
            << QStringLiteral("Acme") << QStringLiteral("Corvid-8B") << QStringLiteral("acm/corv") << false;
        // The token arrives in lower case, so the model's texts have to be lowercased too for
        // "META" to find "Meta".
        QTest::newRow("publisher only") << meta << llama << QStringLiteral("META") << true;
        QTest::newRow("substring inside a word") << meta << llama << QStringLiteral("struc") << true;
        QTest::newRow("nothing") << meta << llama << QStringLiteral("mistral") << false;
    }
    void matching()
    {
        QFETCH(QString, publisher);
        QFETCH(QString, repo);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        const ParsedModel model(publisher, repo, QString(), Source::huggingFace);
        QCOMPARE(matchesTokens(searchTokens(query), searchTexts(model)), matches);
    }

    void typeLabelIsSearched()
    {
        // "Q4_K_M" is only in the type label once the display name drops the quantisation.
        const ParsedModel model(QStringLiteral("acme"), QStringLiteral("Corvid-8B-Q4_K_M-GGUF"), QString(),
                                Source::huggingFace);
        // QVERIFY leaves the slot on failure, which keeps the next line from dereferencing an
        // empty optional.
        QVERIFY(model.typeLabel().has_value());
        const QString label = model.typeLabel()->toLower();
        QVERIFY(matchesTokens(searchTokens(label), searchTexts(model)));
        // This pins the type label to the fifth place in searchTexts. Adding or moving a text
        // before it breaks this check even when searching still works.
        QCOMPARE(searchTexts(model).at(4), label);
    }

    // The name order looks at the repo name and not at the publisher: y/Alpha-7B stays ahead of
    // x/Alpha-7B because it comes first in the input.
    void sorting_data()
    {
        // The enum travels through the table as an int and is cast back to SortMode in the test.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        // Equal sizes, equal dates and equal name keys occur, so a sort that is not stable shows.
        QTest::newRow("name") << int(SortMode::name)
                              << QStringList{"y/Alpha-7B", "x/Alpha-7B", "x/Bravo-7B", "x/Charlie-7B", "x/Delta-7B"};
        // Delta and Charlie both have 100 bytes and keep their input order, as do the two Alphas
        // with 200.
        QTest::newRow("size ascending") << int(SortMode::sizeAsc)
                                        << QStringList{"x/Delta-7B", "x/Charlie-7B", "y/Alpha-7B", "x/Alpha-7B",
                                                       "x/Bravo-7B"};
        // Descending is not the ascending list reversed: that would put Charlie before Delta and
        // x/Alpha before y/Alpha. Ties keep their input order in both directions.
        QTest::newRow("size descending") << int(SortMode::sizeDesc)
                                         << QStringList{"x/Bravo-7B", "y/Alpha-7B", "x/Alpha-7B", "x/Delta-7B",
                                                        "x/Charlie-7B"};
        QTest::newRow("oldest first") << int(SortMode::dateOldest)
                                      << QStringList{"x/Alpha-7B", "x/Delta-7B", "x/Charlie-7B", "y/Alpha-7B",
                                                     "x/Bravo-7B"};
        QTest::newRow("newest first") << int(SortMode::dateNewest)
                                      << QStringList{"x/Bravo-7B", "y/Alpha-7B", "x/Delta-7B", "x/Charlie-7B",
                                                     "x/Alpha-7B"};
    }
    void sorting()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        // The order of these entries is part of the test. Delta stands before Charlie with the
        // same size and date, and y/Alpha before x/Alpha, each against alphabetical order, so
        // falling back to names for ties would fail.
        const QList<ModelEntry> entries{
            entry("x", "Delta-7B", 100, 20),   entry("x", "Bravo-7B", 300, 40), entry("y", "Alpha-7B", 200, 30),
            entry("x", "Charlie-7B", 100, 20), entry("x", "Alpha-7B", 200, 10),
        };
        QCOMPARE(ids(LocalState::sortedEntries(entries, SortMode(mode))), expected);
    }

    // Each row replays its clicks from left to right on a fresh state, which starts in name order.
    void headerClicksStepTheSortMode_data()
    {
        QTest::addColumn<QString>("clicks");   // s = size button, d = date button
        QTest::addColumn<int>("mode");
        QTest::newRow("no click: name order") << "" << int(SortMode::name);
        QTest::newRow("size: smallest first") << "s" << int(SortMode::sizeAsc);
        QTest::newRow("size twice: largest first") << "ss" << int(SortMode::sizeDesc);
        // A third click goes back to ascending and not to name order, so a button toggles between
        // two modes once it is active.
        QTest::newRow("size thrice: smallest again") << "sss" << int(SortMode::sizeAsc);
        QTest::newRow("date: oldest first") << "d" << int(SortMode::dateOldest);
        QTest::newRow("date twice: newest first") << "dd" << int(SortMode::dateNewest);
        // Changing buttons starts at ascending whatever the direction was before: dateOldest,
        // dateNewest, then sizeAsc.
        QTest::newRow("size after newest: smallest first") << "dds" << int(SortMode::sizeAsc);
        QTest::newRow("date after largest: oldest first") << "ssd" << int(SortMode::dateOldest);
    }
    void headerClicksStepTheSortMode()
    {
        QFETCH(QString, clicks);
        QFETCH(int, mode);
        // Built before the state and so destroyed after it. It can stay empty because the sort
        // modes do not depend on entries.
        const Catalogue catalogue;
        LocalState state(catalogue);
        QSignalSpy changes(&state, &LocalState::sortModeChanged);
        for (const QChar click : clicks) {
            if (click == QLatin1Char('s'))
                state.sizeSortRequested(Source::huggingFace);
            else
                state.dateSortRequested(Source::huggingFace);
        }
        QCOMPARE(int(state.sortMode(Source::huggingFace)), mode);
        // Each click is reported for its section; the other section keeps name order.
        QCOMPARE(changes.size(), clicks.size());
        // as_const keeps the range loop from detaching the spy's list.
        for (const QList<QVariant>& change : std::as_const(changes))
            QCOMPARE(change.at(0).value<Source>(), Source::huggingFace);
        QCOMPARE(state.sortMode(Source::lmStudio), SortMode::name);
    }

    void unknownDatesSortFirst()
    {
        QList<ModelEntry> entries{entry("x", "Bravo-7B", 1, 50), entry("x", "Alpha-7B", 1, 0)};
        // Replaces the epoch date given above with the marker for an unknown date. Bravo is first
        // in the input, so the sort has to move Alpha.
        entries[1].dateAdded = distantPast();
        QCOMPARE(ids(LocalState::sortedEntries(entries, SortMode::dateOldest)),
                 (QStringList{"x/Alpha-7B", "x/Bravo-7B"}));
    }

    void repositoryIDs_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("repo");
        QTest::newRow("owner and name") << "acme/Corvid-8B"
                                        << "acme"
                                        << "Corvid-8B";
        // Without a slash the whole id is the repo part and the owner is empty.
        QTest::newRow("no slash") << "gpt9"
                                  << ""
                                  << "gpt9";
        // Later slashes stay in the repo part, so owner, slash and repo part join up to the
        // original id.
        QTest::newRow("first slash splits") << "a/b/c"
                                            << "a"
                                            << "b/c";
        // The slash is dropped although the owner is empty, so an empty owner alone does not tell
        // "/x" from "x".
        QTest::newRow("leading slash") << "/x"
                                       << ""
                                       << "x";
    }
    void repositoryIDs()
    {
        QFETCH(QString, id);
        QFETCH(QString, owner);
        QFETCH(QString, repo);
        QCOMPARE(ownerOf(id), owner);
        QCOMPARE(repoPartOf(id), repo);
    }
};

QTEST_GUILESS_MAIN(TestMenuSearch)
#include "test_menu_search.moc"
