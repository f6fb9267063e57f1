/*
 * Drives an explore row as its owner would and checks what the row asks for and shows. A tap emits
 * a request and leaves the state alone; the test then answers as the owner, with a state through
 * applyState or with the repository's files through offerChoices. Offered choices open a list
 * under the row, or are reported at once when there is a single one not yet held. RowRequests logs
 * the signals in order, so a test can compare the whole exchange. The hovered row is shared
 * between rows of different kinds, so a test must end with none hovered.
 */
#include "catalogue/ByteFormatter.h"
#include "catalogue/ParsedModel.h"
#include "download/DownloadChoices.h"
#include "download/DownloadSelection.h"
#include "download/DownloadState.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/HoverableMenuRow.h"
#include "support/HoverEvents.h"
#include "views/DownloadChoiceList.h"
#include "views/DownloadChoiceRow.h"
#include "views/DownloadStateButton.h"
#include "views/ExploreRowView.h"
#include "views/MarqueeLabel.h"
#include "views/ModelMenuItemView.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include <utility>
#include <vector>

namespace {

constexpr int rowWidth = 460;
constexpr int sizeColumn = 60;

// The empty third argument stands where a model on disk has its path. The row's repoID joins the
// other two, as in acme/Corvid-8B.
ParsedModel hubModel(const QString& publisher, const QString& repo)
{
    return ParsedModel(publisher, repo, QString(), Source::huggingFace);
}

// Fills in the path and the size and leaves the two optional members that follow empty.
HFRepoFiles::File file(const QString& path, qint64 size)
{
    return {path, size, std::nullopt, std::nullopt};
}

// A GGUF repository's files: a README and quantisations of 64 and 128 KiB.
const HFRepoFiles::File readme = file(QStringLiteral("README.md"), 7);
// With the 7 bytes of the README this choice comes to 65 543 bytes, and the Q8_0 one below to 131
// 079. The sums differ, so a size tells which choice was taken.
const HFRepoFiles::File q4 = file(QStringLiteral("wren-3b.Q4_K_M.gguf"), 64 * 1024);
const HFRepoFiles::File q8 = file(QStringLiteral("wren-3b.Q8_0.gguf"), 128 * 1024);

// What a row asked of its owner, in order: "download", "pause", "resume", "selection"; and the
// selections with their sizes.
struct RowRequests {
    // One list for all kinds of request, so that their order and any surplus request show up in a
    // single comparison.
    QStringList asked;
    std::vector<std::pair<DownloadSelection, qint64>> selections;

    // The lambdas hold this, so the object must stay where it was built and not be copied or moved
    // while the row can still emit. Make it before the first tap, or that request goes unrecorded.
    explicit RowRequests(ExploreRowView& row)
    {
        QObject::connect(&row, &ExploreRowView::downloadRequested, &row,
                         [this] { asked << QStringLiteral("download"); });
        QObject::connect(&row, &ExploreRowView::pauseRequested, &row, [this] { asked << QStringLiteral("pause"); });
        QObject::connect(&row, &ExploreRowView::resumeRequested, &row, [this] { asked << QStringLiteral("resume"); });
        QObject::connect(&row, &ExploreRowView::selectionRequested, &row,
                         [this](const DownloadSelection& selection, qint64 total) {
                             asked << QStringLiteral("selection");
                             // Stored at the same moment as its "selection" entry, so the n-th of
                             // those entries belongs to selections.at(n), counting from 0.
                             selections.emplace_back(selection, total);
                         });
    }
};

// Looks through the whole application instead of asking the row, so it also finds a list that the
// row does not know of. A hidden list that still awaits deletion is not counted.
int openChoiceLists()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<DownloadChoiceList*>(widget) && widget->isVisible())
            ++count;
    }
    return count;
}

}   // namespace

// Lets a list of files travel through a QTest data column; like other meta-type declarations it
// has to stand outside the namespace.
Q_DECLARE_METATYPE(QList<HFRepoFiles::File>)

class TestExploreRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after every test function and every data row. The rows are locals and gone
    // by then, so a hovered row still recorded here would be a pointer to a destroyed widget.
    void cleanup() { QCOMPARE(currentHoveredRow(), nullptr); }

    void buttonStartsWithTheGivenState_data()
    {
        QTest::addColumn<DownloadState>("state");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("not started") << DownloadState::notStarted() << QStringLiteral("arrow.down.circle.fill") << true;
        QTest::newRow("paused download") << DownloadState::paused(0.5, 500, 1000)
                                         << QStringLiteral("arrow.down.circle.badge.pause") << true;
        // A completed download's button offers the repository's other choices.
        QTest::newRow("complete") << DownloadState::completed() << QStringLiteral("checkmark.circle.fill") << true;
    }
    void buttonStartsWithTheGivenState()
    {
        QFETCH(DownloadState, state);
        QFETCH(QString, symbol);
        QFETCH(bool, enabled);
        // The state goes in through the constructor, without applyState, so this covers the
        // button's look before the first update.
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Fresh-1B")), 1000, rowWidth, sizeColumn,
                           state);
        DownloadStateButton* button = row.downloadButton();
        QCOMPARE(button->symbolName(), symbol);
        QCOMPARE(button->isEnabled(), enabled);
        // The tooltip and the tint are checked just for the states that promise something
        // particular.
        if (state.isPaused())
            QVERIFY(button->toolTip().endsWith(QStringLiteral("Click to resume")));
        if (state.isCompleted())
            QCOMPARE(button->tint(), Colors::systemGreen());
    }

    void buttonFollowsTheAppliedState()
    {
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B")), 1000, rowWidth, sizeColumn,
                           DownloadState::notStarted());
        DownloadStateButton* button = row.downloadButton();
        QCOMPARE(row.repoID(), QStringLiteral("acme/Corvid-8B"));

        row.applyState(DownloadState::queued());
        QVERIFY(button->currentState().isQueued());
        // 250 of 1 000 bytes, which the symbol draws as a variable value of 0.25.
        row.applyState(DownloadState::downloading(0.25, 250, 1000, 100));
        QVERIFY(button->currentState().isDownloading());
        QCOMPARE(button->symbolName(), QStringLiteral("arrow.down.circle"));
        QCOMPARE(button->variableValue(), 0.25);

        row.applyState(DownloadState::failed(QStringLiteral("The hub is unreachable.")));
        QVERIFY(button->currentState().isFailed());
        QCOMPARE(button->tint(), Colors::systemOrange());
        // A failure must leave the button usable, because a tap on it asks for the download again.
        QVERIFY(button->isEnabled());
        QVERIFY(button->toolTip().startsWith(QStringLiteral("Failed: ")));
    }

    void tapTable_data()
    {
        QTest::addColumn<DownloadState>("state");
        QTest::addColumn<QString>("expectedRequest");
        QTest::newRow("not started") << DownloadState::notStarted() << QStringLiteral("download");
        QTest::newRow("failed") << DownloadState::failed(QStringLiteral("Offline")) << QStringLiteral("download");
        QTest::newRow("downloading") << DownloadState::downloading(0.5, 1, 2, 3) << QStringLiteral("pause");
        QTest::newRow("paused") << DownloadState::paused(0.5, 1, 2) << QStringLiteral("resume");
        // Nothing can be asked of a queued download; the empty string stands for no request at
        // all.
        QTest::newRow("queued") << DownloadState::queued() << QString();
        // A completed row asks in the same way as a fresh one; its owner answers with the choices.
        QTest::newRow("completed") << DownloadState::completed() << QStringLiteral("download");
    }
    // A tap on the button, and Return on the highlighted row, ask for what the state offers.
    void tapTable()
    {
        QFETCH(DownloadState, state);
        QFETCH(QString, expectedRequest);
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B")), 5000, rowWidth, sizeColumn,
                           DownloadState::notStarted());
        RowRequests requests(row);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // Applied after the recorder is connected, so a request set off by the change of state
        // itself would be counted too.
        row.applyState(state);
        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        // An empty expectation becomes an empty list, not a list holding one empty string, which
        // would never match.
        const QStringList once = expectedRequest.isEmpty() ? QStringList() : QStringList{expectedRequest};
        QCOMPARE(requests.asked, once);
        // The tap itself changes nothing: the new state comes from the owner.
        QCOMPARE(row.downloadButton()->currentState().kind(), state.kind());
        // The whole repository starts with the size the row knows.
        QCOMPARE(row.sizeBytes(), std::optional<qint64>(5000));

        // The keyboard path: the row is highlighted first, then activated as Return would do it.
        row.showHover();
        row.activate();
        // The second request repeats the first, since the state has not changed in between. For a
        // queued row both halves are empty.
        QCOMPARE(requests.asked, once + once);
        // Ends the highlight set by showHover, or cleanup would find the row still hovered.
        endHover(&row);
    }

    // A completed row's tap asks for the choices again; the owner offers them with the ones the cache
    // holds. Those rows show "in cache" but are not offered: the highlight starts on the first choice the
    // cache lacks, the keys and a click pass them over, and picking another reports its selection.
    void completedRowOffersTheOtherChoices()
    {
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Wren-3B-GGUF")), 5000, rowWidth, sizeColumn,
                           DownloadState::completed());
        RowRequests requests(row);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // The tap yields a request and no list yet; the list appears when offerChoices answers it.
        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        QCOMPARE(requests.asked, QStringList{"download"});

        // Q4_K_M (the default) is held: its hub cache row is marked, its LM Studio row still offered.
        row.offerChoices(DownloadChoices(QList<HFRepoFiles::File>{readme, q4, q8}), QSet<int>{0});
        QTRY_VERIFY(row.choiceList() && row.choiceList()->isVisible());
        // A plain pointer, good until the pick below closes the list.
        DownloadChoiceList* list = row.choiceList();
        // Two rows each for Q4_K_M and Q8_0, and one for All files.
        QCOMPARE(list->rows().size(), 5);
        QStringList marked;
        for (DownloadChoiceRow* choiceRow : list->rows()) {
            QVERIFY(choiceRow->isVisibleTo(list));
            // The "in cache" ending makes a row's text longer, and the list must be wide enough to
            // show it whole.
            QVERIFY(choiceRow->width() >= choiceRow->naturalWidth());
            const QString text = choiceRow->textField()->attributedText().plainText();
            // Comparing the two answers checks both directions: a held row has the ending and a
            // row that is not held lacks it.
            QVERIFY(text.endsWith(QStringLiteral(" · in cache")) == choiceRow->isInCache());
            // The part before the dash is the choice's name, so "Q4_K_M — …" gives "Q4_K_M". An LM
            // Studio row would give a longer name and fail the comparison below.
            if (choiceRow->isInCache())
                marked.append(text.section(QStringLiteral(" — "), 0, 0));
        }
        QCOMPARE(marked, QStringList{"Q4_K_M"});
        // Row 1 could be picked but belongs to the held choice, so the opening highlight goes past
        // it to the next choice.
        QCOMPARE(list->highlightedRow(), 2);   // Q8_0 into the hub cache

        // Up passes over the held row to the LM Studio one above it, and stops there.
        QTest::keyClick(list->windowHandle(), Qt::Key_Up);
        QCOMPARE(list->highlightedRow(), 1);
        QTest::keyClick(list->windowHandle(), Qt::Key_Up);
        QCOMPARE(list->highlightedRow(), 1);
        // A click on the held row picks nothing and leaves the list open.
        QTest::mouseClick(list->rows().at(0), Qt::LeftButton);
        // Gives a close that was merely scheduled time to happen; without the wait the next check
        // could pass too early.
        QTest::qWait(20);
        QVERIFY(row.choiceList() && row.choiceList()->isVisible());
        QCOMPARE(list->highlightedRow(), 1);

        QTest::mouseClick(list->rows().at(2), Qt::LeftButton);
        QTRY_VERIFY(!row.choiceList());
        QCOMPARE(requests.asked, (QStringList{"download", "selection"}));
        // A selection without a file list falls back to an empty list here and fails the
        // comparison instead of being read as if it had one.
        QCOMPARE(requests.selections.at(0).first.files.value_or(QStringList()),
                 (QStringList{"README.md", "wren-3b.Q8_0.gguf"}));
        QCOMPARE(int(requests.selections.at(0).first.destination), int(DownloadDestination::hubCache));
    }

    // A repository of one choice, held already, still shows its list (marked) instead of asking for it
    // again; nothing in it is offered, so Return picks nothing.
    void oneHeldChoiceShowsRatherThanStarts()
    {
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Plain-1B")), 5000, rowWidth, sizeColumn,
                           DownloadState::completed());
        RowRequests requests(row);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const HFRepoFiles::File weights{QStringLiteral("model.safetensors"), 4000, std::nullopt, std::nullopt};
        // The single choice has index 0 and is held. Without the set, a lone choice would be
        // reported at once and no list would open.
        row.offerChoices(DownloadChoices(QList<HFRepoFiles::File>{readme, weights}), QSet<int>{0});
        QTRY_VERIFY(row.choiceList() && row.choiceList()->isVisible());
        QCOMPARE(row.choiceList()->rows().size(), 1);
        QVERIFY(row.choiceList()->rows().at(0)->isInCache());
        // No row can be picked, so there is none to highlight, and -1 says so.
        QCOMPARE(row.choiceList()->highlightedRow(), -1);
        QTest::keyClick(row.choiceList()->windowHandle(), Qt::Key_Return);
        // Return must have left the list open, since the row is asked for it again here.
        QTest::keyClick(row.choiceList()->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!row.choiceList());
        // The button was never tapped, so any entry would come from the offer or from the two
        // keys.
        QVERIFY(requests.asked.isEmpty());
    }

    void sizeArrivesLater()
    {
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B")), std::nullopt, rowWidth,
                           sizeColumn, DownloadState::notStarted());
        RowRequests requests(row);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // A dash holds the place of a size that is not known yet.
        QCOMPARE(row.sizeField()->attributedText().plainText(), QStringLiteral("—"));
        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        // Takes the entry out, so the next tap is compared by itself. The list must not be empty
        // at this point.
        QCOMPARE(requests.asked.takeFirst(), QStringLiteral("download"));
        QCOMPARE(row.sizeBytes().value_or(0), qint64(0));

        row.setSizeBytes(16'060'000'000);
        // The new size is stored first, then the row is told to refresh; the label is read after
        // both.
        row.refreshContent();
        QCOMPARE(row.sizeField()->attributedText().plainText(), byteFormatter(16'060'000'000));
        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        QCOMPARE(requests.asked.takeFirst(), QStringLiteral("download"));
        QCOMPARE(row.sizeBytes(), std::optional<qint64>(16'060'000'000));
    }

    void hoverTintsTheButtonAndHoverIsExclusiveAcrossRowKinds()
    {
        // Long enough to overflow the title's room at this row width, since a title that fits has
        // no reason to scroll.
        const QString longRepo = QStringLiteral("Heron-70B-Instruct-Extended-Context-Reasoning-Preview-Edition-v2");
        ExploreRowView a(hubModel(QStringLiteral("acme"), longRepo), 1000, rowWidth, sizeColumn,
                         DownloadState::notStarted());
        // A row of another class, to show that the two kinds share one record of the hovered row.
        ModelMenuItemView b(
            ParsedModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B"), QStringLiteral("/m"), Source::lmStudio),
            1000, false, rowWidth, sizeColumn);
        a.show();
        b.show();
        QCOMPARE(a.downloadButton()->tint(), Colors::secondaryLabel());
        sendEnter(&a);
        QVERIFY(a.isHovered());
        QVERIFY(a.titleLabel()->isMarqueeing());
        QCOMPARE(a.downloadButton()->tint(), Colors::selectedMenuItemText());
        // The third run of the title must change colour with the highlight and get its own back
        // below.
        QCOMPARE(a.titleLabel()->attributedText().runs().at(2).color, Colors::selectedMenuItemText());

        // Entering b has to end the hover of a, with its scrolling and both its colours, although
        // a never hears that the pointer left.
        sendEnter(&b);   // no leave for a
        QVERIFY(!a.isHovered());
        QVERIFY(!a.titleLabel()->isMarqueeing());
        QCOMPARE(a.downloadButton()->tint(), Colors::secondaryLabel());
        QCOMPARE(a.titleLabel()->attributedText().runs().at(2).color, Colors::label());
        QCOMPARE(currentHoveredRow(), &b);
        sendLeave(&b);
        // A repeated leave must do no harm: the record is empty already and stays so.
        sendLeave(&b);
        QCOMPARE(currentHoveredRow(), nullptr);
    }

    void failedAndCompletedKeepTheirTintWhileHovered()
    {
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B")), 1000, rowWidth, sizeColumn,
                           DownloadState::notStarted());
        row.applyState(DownloadState::failed(QStringLiteral("Offline")));
        sendEnter(&row);
        // Orange and green report an outcome, so the highlight colour must not cover them as it
        // does the plain tint.
        QCOMPARE(row.downloadButton()->tint(), Colors::systemOrange());
        sendLeave(&row);
        QCOMPARE(row.downloadButton()->tint(), Colors::systemOrange());
        row.applyState(DownloadState::completed());
        sendEnter(&row);
        QCOMPARE(row.downloadButton()->tint(), Colors::systemGreen());
        sendLeave(&row);
    }

    // A repository of several quantisations: once the owner offers the choices, the size column turns
    // to the default choice's size and the list of choices opens under the button; the pick is reported
    // with its files, destination and size, and the size column follows it. A repository with one
    // choice reports that choice at once, into the hub cache, without a list.
    void offeredChoicesOpenTheListAndReportThePick_data()
    {
        QTest::addColumn<QList<HFRepoFiles::File>>("files");
        QTest::addColumn<QStringList>("listed");   // the list's rows, by the start of their text; empty: no list
        QTest::addColumn<int>("pickedRow");
        QTest::addColumn<QStringList>("selected");   // the files of the selection, in order
        QTest::addColumn<int>("destination");
        QTest::addColumn<qint64>("selectedSize");
        // The dash is part of the prefix on purpose: "Q4_K_M" alone would also match the LM Studio
        // row of the same choice.
        const QStringList severalListed{"Q4_K_M —", "Q4_K_M in LM Studio —", "Q8_0 —", "Q8_0 in LM Studio —",
                                        "All files —"};
        // Row 2 is choice 1 for the hub cache. The README goes along, so the size is 7 + 131 072 =
        // 131 079 bytes.
        QTest::newRow("several choices, into the hub cache")
            << QList<HFRepoFiles::File>{readme, q4, q8} << severalListed << 2
            << QStringList{"README.md", "wren-3b.Q8_0.gguf"} << int(DownloadDestination::hubCache)
            << *readme.size + *q8.size;
        // Row 3 is the same choice for LM Studio, which gets the model file without the README:
        // 131 072 bytes.
        QTest::newRow("several choices, into LM Studio")
            << QList<HFRepoFiles::File>{readme, q4, q8} << severalListed << 3 << QStringList{"wren-3b.Q8_0.gguf"}
            << int(DownloadDestination::lmStudio) << *q8.size;
        // No list opens, so the picked row is -1 and stays unused.
        QTest::newRow("one choice") << QList<HFRepoFiles::File>{readme, q4} << QStringList() << -1
                                    << QStringList{"README.md", "wren-3b.Q4_K_M.gguf"}
                                    << int(DownloadDestination::hubCache) << *readme.size + *q4.size;
    }
    void offeredChoicesOpenTheListAndReportThePick()
    {
        QFETCH(QList<HFRepoFiles::File>, files);
        QFETCH(QStringList, listed);
        QFETCH(int, pickedRow);
        QFETCH(QStringList, selected);
        QFETCH(int, destination);
        QFETCH(qint64, selectedSize);
        // The starting size equals none of the choices' sizes, so a column that failed to change
        // would be noticed.
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Wren-3B-GGUF")), 999'999'999, rowWidth,
                           sizeColumn, DownloadState::notStarted());
        RowRequests requests(row);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));

        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        QCOMPARE(requests.asked, QStringList{"download"});
        QVERIFY(!row.hasChoices());
        // No set of held choices is passed, so all of them are on offer.
        row.offerChoices(DownloadChoices(files));
        QVERIFY(row.hasChoices());
        if (!listed.isEmpty()) {
            // The default choice: README and Q4_K_M.
            QCOMPARE(row.sizeField()->attributedText().plainText(), byteFormatter(*readme.size + *q4.size));
            // The list may open after offerChoices has returned, so the test waits for it before
            // reading its rows.
            QTRY_VERIFY(row.choiceList() && row.choiceList()->isVisible());
            DownloadChoiceList* list = row.choiceList();
            // Compared before the loop, because a failed comparison leaves the test and so keeps
            // at(index) within range.
            QCOMPARE(list->rows().size(), listed.size());
            for (int index = 0; index < listed.size(); ++index) {
                const QString text = list->rows().at(index)->textField()->attributedText().plainText();
                QVERIFY2(text.startsWith(listed.at(index)), qPrintable(text));
                QVERIFY(list->rows().at(index)->isVisibleTo(list));
            }
            QCOMPARE(list->highlightedRow(), 0);   // the default, Q4_K_M
            QCOMPARE(requests.asked, QStringList{"download"});   // nothing picked yet
            QTest::mouseClick(list->rows().at(pickedRow), Qt::LeftButton);
            QTRY_VERIFY(!row.choiceList());
        } else {
            // Nothing may be open under the row or anywhere else in the application.
            QVERIFY(!row.choiceList());
            QCOMPARE(openChoiceLists(), 0);
        }
        QCOMPARE(requests.asked, (QStringList{"download", "selection"}));
        // The comparison above has proved that a selection was recorded, so element 0 exists. The
        // names refer to it in place.
        const auto& [selection, total] = requests.selections.at(0);
        QCOMPARE(selection.files.value_or(QStringList()), selected);
        QCOMPARE(int(selection.destination), destination);
        QCOMPARE(total, selectedSize);
        QCOMPARE(row.sizeField()->attributedText().plainText(), byteFormatter(selectedSize));

        // The repository's size, arriving late, no longer replaces the choice's.
        row.setSizeBytes(5);
        row.refreshContent();
        QCOMPARE(row.sizeField()->attributedText().plainText(), byteFormatter(selectedSize));
        // The row does not change the state itself.
        QVERIFY(row.downloadButton()->currentState().isNotStarted());
    }

    // Offering the choices again while the row's list is open opens no second list; after a pick, a new
    // offer opens the list again and keeps the size column on the last pick.
    void oneListAtATime()
    {
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Wren-3B-GGUF")), std::nullopt, rowWidth,
                           sizeColumn, DownloadState::notStarted());
        RowRequests requests(row);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const DownloadChoices choices(QList<HFRepoFiles::File>{readme, q4, q8});
        row.offerChoices(choices);
        QTRY_VERIFY(row.choiceList() && row.choiceList()->isVisible());
        DownloadChoiceList* first = row.choiceList();
        row.offerChoices(choices);
        // The same object, not just another list that looks alike; the count then rules out a
        // stray second one.
        QCOMPARE(row.choiceList(), first);
        QCOMPARE(openChoiceLists(), 1);

        QTest::mouseClick(first->rows().at(2), Qt::LeftButton);   // Q8_0
        QTRY_VERIFY(!row.choiceList());
        QCOMPARE(row.sizeField()->attributedText().plainText(), byteFormatter(*readme.size + *q8.size));
        row.offerChoices(choices);
        QTRY_VERIFY(row.choiceList() && row.choiceList()->isVisible());
        // The new offer must not turn the column back to the default's 65 543 bytes; it stays at
        // the 131 079 of the pick.
        QCOMPARE(row.sizeField()->attributedText().plainText(), byteFormatter(*readme.size + *q8.size));
        QTest::keyClick(row.choiceList()->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!row.choiceList());
        // The test made the offers itself, without a tap, so there is no "download" entry either.
        QCOMPARE(requests.asked, QStringList{"selection"});   // Escape picks nothing
    }

    void emptyOfferDoesNothing()
    {
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Empty")), 1000, rowWidth, sizeColumn,
                           DownloadState::notStarted());
        RowRequests requests(row);
        row.offerChoices(DownloadChoices(QList<HFRepoFiles::File>{}));
        QVERIFY(!row.hasChoices());
        QVERIFY(!row.choiceList());
        QVERIFY(requests.asked.isEmpty());
        // With no choice taken, the repository's size still counts and replaces the 1 000 the row
        // began with.
        row.setSizeBytes(2000);
        QCOMPARE(row.sizeBytes(), std::optional<qint64>(2000));
    }
};

// The application object must exist before a test creates a widget. The result of qExec becomes
// the exit code, so a failed test makes the program report failure.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestExploreRow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_explore_row.moc"
