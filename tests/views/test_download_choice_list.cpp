/*
 * Opens a popup list of download choices built from made-up repository files, then checks what it
 * shows and what it reports through picked. A quantisation takes two rows, hub cache first and LM
 * Studio second, so choice n has its hub row at index 2n; All files comes last with a single row.
 * Clicks and keys go to the list's native window, so the tests wait for it to be exposed first.
 * Lists made on the heap release themselves after closing, and a QPointer tells when that has
 * happened.
 */
#include "download/DownloadChoices.h"
#include "platform/AttributedLabel.h"
#include "views/DownloadChoiceList.h"
#include "views/DownloadChoiceRow.h"
#include "views/SymbolButton.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using Pick = std::pair<int, DownloadDestination>;

// QTest keeps the values of a data column in a QVariant, which needs the enum known to the
// meta-type system. The macro has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(DownloadDestination)

namespace {

HFRepoFiles::File file(const QString& path, qint64 size)
{
    return {path, size, std::nullopt, std::nullopt};
}

// A GGUF repository of three quantisations with a vision projector, as the hub lists it.
DownloadChoices finchChoices()
{
    // The quantisations go in largest first, while the rows are expected smallest first, so a list
    // that merely kept the input order would fail. Sorted, Q4_K_M is choice 1, which is also the
    // default.
    return DownloadChoices({file("README.md", 4'000), file("Finch-VL-7B-Q8_0.gguf", 8'100'000'000),
                            file("Finch-VL-7B-Q4_K_M.gguf", 4'680'000'000),
                            file("Finch-VL-7B-Q2_K.gguf", 3'020'000'000),
                            file("mmproj-Finch-VL-7B-f16.gguf", 1'350'000'000)});
}

// Reads the rows in list order as plain text, so one comparison covers their number, order and
// wording.
QStringList rowTexts(const DownloadChoiceList& list)
{
    QStringList texts;
    for (const DownloadChoiceRow* row : list.rows())
        texts.append(row->textField()->attributedText().plainText());
    return texts;
}

}   // namespace

class TestDownloadChoiceList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsShowTheChoices();
    // Qt Test pairs a slot with the one of the same name ending in _data, and runs it once for
    // each row of that table.
    void clickReportsThePick_data();
    void clickReportsThePick();
    void keys_data();
    void keys();
    void longListStaysOnTheScreen();
};

void TestDownloadChoiceList::rowsShowTheChoices()
{
    const DownloadChoices choices = finchChoices();
    DownloadChoiceList list(choices.choices(), choices.defaultIndex());
    // This list lives on the stack, so it must not delete itself when closed; the heap-made lists
    // of the other tests keep that behaviour.
    list.setAttribute(Qt::WA_DeleteOnClose, false);
    list.popup(QRect(QPoint(40, 40), QSize(16, 16)));
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // The LM Studio rows show what LM Studio receives: the model file and its projector, no README.
    QCOMPARE(rowTexts(list), (QStringList{
                                 "Q2_K — 4.37 GB",
                                 "Q2_K in LM Studio — 4.37 GB",
                                 "Q4_K_M — 6.03 GB",
                                 "Q4_K_M in LM Studio — 6.03 GB",
                                 "Q8_0 — 9.45 GB",
                                 "Q8_0 in LM Studio — 9.45 GB",
                                 "All files — 17.15 GB",
                             }));
    // The rows sit inside a scroll area, found by its object name. Its viewport is the part that
    // shows, so a row can lie within the list and still be cut off there.
    QWidget* viewport = list.findChild<QScrollArea*>(QStringLiteral("choiceScroller"))->viewport();
    // One less than the smallest top a row can have, so a first row at 0 passes the check for
    // overlap.
    int previousBottom = -1;
    for (int index = 0; index < list.rows().size(); ++index) {
        DownloadChoiceRow* row = list.rows().at(index);
        QVERIFY(row->isVisibleTo(&list));
        // Stacked top to bottom without overlap, each whole inside the list, its text wholly shown.
        const QRect inList(row->mapTo(&list, QPoint(0, 0)), row->size());
        // The message names the failing row, which the loop would otherwise hide.
        QVERIFY2(list.rect().contains(inList), qPrintable(QStringLiteral("row %1").arg(index)));
        QVERIFY(viewport->rect().contains(QRect(row->mapTo(viewport, QPoint(0, 0)), row->size())));
        QVERIFY(inList.top() > previousBottom);
        // QRect::bottom() is the last pixel row inside the rectangle, so a row that follows
        // without a gap starts at bottom + 1 and still passes.
        previousBottom = inList.bottom();
        QVERIFY(row->textField()->width() >= row->textField()->sizeHint().width());
        // Only the default's hub-cache row carries the mark.
        QCOMPARE(row->defaultMark()->isVisibleTo(&list), index == 2);
    }
    // The default is choice 1, so its hub cache row is 2 * 1 = 2.
    QCOMPARE(list.highlightedRow(), 2);
    QVERIFY(list.rows().at(2)->isHighlighted());
}

void TestDownloadChoiceList::clickReportsThePick_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("choice");
    QTest::addColumn<DownloadDestination>("destination");

    QTest::newRow("quantisation into the hub cache") << 0 << 0 << DownloadDestination::hubCache;
    // Row 3 is odd, so it is the LM Studio row of choice 3 / 2 = 1, Q4_K_M.
    QTest::newRow("quantisation into LM Studio") << 3 << 1 << DownloadDestination::lmStudio;
    // Three quantisations fill rows 0 to 5, which leaves row 6 for All files, choice 3.
    QTest::newRow("all files") << 6 << 3 << DownloadDestination::hubCache;
}

// A click on what the user sees as a row picks that row's choice once, and the list goes away.
void TestDownloadChoiceList::clickReportsThePick()
{
    QFETCH(int, row);
    QFETCH(int, choice);
    QFETCH(DownloadDestination, destination);

    QList<Pick> picks;
    auto* list = new DownloadChoiceList(finchChoices().choices(), finchChoices().defaultIndex());
    QObject::connect(list, &DownloadChoiceList::picked, list, [&picks](int index, DownloadDestination where) {
        picks.append({index, where});
    });
    // The list deletes itself once closed, so the plain pointer may dangle after the click; the
    // guarded one turns null instead.
    const QPointer<DownloadChoiceList> watched(list);
    list->popup(QRect(QPoint(40, 40), QSize(16, 16)));
    QVERIFY(QTest::qWaitForWindowExposed(list));

    DownloadChoiceRow* target = list->rows().at(row);
    // The click is sent to the window, not to the row widget, so the point must be in the list's
    // coordinates. Qt then finds the widget under it, as it would for a real click.
    const QPoint inWindow = target->mapTo(list, QPoint(30, DownloadChoiceRow::rowHeight / 2));
    QTest::mouseClick(list->windowHandle(), Qt::LeftButton, {}, inWindow);
    QCOMPARE(picks, (QList<Pick>{{choice, destination}}));
    QTRY_VERIFY(watched.isNull());   // closed and released
    // Checked again after the release, so a second pick sent while closing would be caught.
    QCOMPARE(picks.size(), 1);
}

void TestDownloadChoiceList::keys_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QList<Pick>>("picks");

    QTest::newRow("Return takes the default")
        << QList<int>{Qt::Key_Return} << QList<Pick>{{1, DownloadDestination::hubCache}};
    // The highlight opens on row 2, and one step down reaches row 3: the same choice with the
    // other destination.
    QTest::newRow("Down to its LM Studio row")
        << QList<int>{Qt::Key_Down, Qt::Key_Enter} << QList<Pick>{{1, DownloadDestination::lmStudio}};
    // From row 2 two presses reach row 0; the other two must neither wrap round nor leave the
    // rows.
    QTest::newRow("Up past the top stays on the first row")
        << QList<int>{Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Return}
        << QList<Pick>{{0, DownloadDestination::hubCache}};
    // Four presses lead from row 2 to row 6, the last; the remaining five must not move the
    // highlight.
    QTest::newRow("Down past the end stays on All files")
        << QList<int>(9, Qt::Key_Down) + QList<int>{Qt::Key_Return} << QList<Pick>{{3, DownloadDestination::hubCache}};
    QTest::newRow("Escape closes without a pick") << QList<int>{Qt::Key_Down, Qt::Key_Escape} << QList<Pick>{};
}

void TestDownloadChoiceList::keys()
{
    QFETCH(QList<int>, keys);
    QFETCH(QList<Pick>, picks);

    QList<Pick> seen;
    auto* list = new DownloadChoiceList(finchChoices().choices(), finchChoices().defaultIndex());
    QObject::connect(list, &DownloadChoiceList::picked, list, [&seen](int index, DownloadDestination where) {
        seen.append({index, where});
    });
    const QPointer<DownloadChoiceList> watched(list);
    list->popup(QRect(QPoint(40, 40), QSize(16, 16)));
    QVERIFY(QTest::qWaitForWindowExposed(list));
    for (int key : keys) {
        // A key may close the list and release it, so the guard is asked before the plain pointer
        // is used again.
        if (watched)
            QTest::keyClick(list->windowHandle(), Qt::Key(key));
    }
    QCOMPARE(seen, picks);
    QTRY_VERIFY(watched.isNull());
}

// Twenty-five quantisations make fifty-one rows: the list keeps to the screen, scrolls, and opens with
// the default row in sight.
void TestDownloadChoiceList::longListStaysOnTheScreen()
{
    QList<HFRepoFiles::File> files{file("README.md", 5'000)};
    const QStringList quants{"IQ1_S",  "IQ1_M",  "IQ2_XXS", "IQ2_XS", "IQ2_S",  "IQ2_M",  "Q2_K",   "Q2_K_L", "IQ3_XXS",
                             "IQ3_XS", "IQ3_S",  "IQ3_M",   "Q3_K_S", "Q3_K_M", "Q3_K_L", "IQ4_XS", "IQ4_NL", "Q4_0",
                             "Q4_K_S", "Q4_K_M", "Q5_K_S",  "Q5_K_M", "Q6_K",   "Q8_0",   "BF16"};
    // The sizes rise with the index, so the choices keep the order of quants. The cast makes the
    // product 64-bit: from index 3 on, 3'000'000'000 no longer fits an int.
    for (int index = 0; index < quants.size(); ++index)
        files.append(file(QStringLiteral("Wren-70B-%1.gguf").arg(quants.at(index)),
                          15'000'000'000 + qint64(index) * 1'000'000'000));
    const DownloadChoices choices(files);
    // Twenty-five quantisations and All files.
    QCOMPARE(choices.choices().size(), 26);

    auto* list = new DownloadChoiceList(choices.choices(), choices.defaultIndex());
    const QPointer<DownloadChoiceList> watched(list);
    list->popup(QRect(QPoint(40, 40), QSize(16, 16)));
    QVERIFY(QTest::qWaitForWindowExposed(list));

    const QRect available = list->screen()->availableGeometry();
    QVERIFY2(
        available.contains(list->geometry()),
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(list->x()).arg(list->y()).arg(list->width()).arg(list->height())));
    // Shorter than its full content wants to be, which shows that the screen really limited the
    // height and the scroll bar is needed.
    QVERIFY(list->height() < list->sizeHint().height());
    auto* scroller = list->findChild<QScrollArea*>(QStringLiteral("choiceScroller"));
    QVERIFY(scroller->verticalScrollBar()->isVisible());
    // The default (Q4_K_M, the 20th choice: its hub row is the 39th) is in sight, whole and unclipped
    // by the scroll bar.
    DownloadChoiceRow* defaultRow = list->rows().at(38);
    QVERIFY(defaultRow->defaultMark()->isVisibleTo(list));
    // Q4_K_M has index 19, so its file takes 15 + 19 = 34 GB; the README's 5 000 bytes vanish in
    // the rounding.
    QCOMPARE(defaultRow->textField()->attributedText().plainText(), QStringLiteral("Q4_K_M — 34 GB"));
    const QRect inViewport(defaultRow->mapTo(scroller->viewport(), QPoint(0, 0)), defaultRow->size());
    QVERIFY(scroller->viewport()->rect().contains(inViewport));
    list->close();
    QTRY_VERIFY(watched.isNull());
}

// Supplies a main() that creates the application object and runs the slots. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDownloadChoiceList)
#include "test_download_choice_list.moc"
