#include "catalogue/ByteFormatter.h"
#include "catalogue/ParsedModel.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/HoverableMenuRow.h"
#include "support/HoverEvents.h"
#include "views/MarqueeLabel.h"
#include "views/ModelMenuItemView.h"
#include "views/PulsingDotView.h"
#include "views/SymbolButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstddef>

namespace {

constexpr int rowWidth = 460;
constexpr int sizeColumn = 60;

ParsedModel lmModel(const QString& repo, const QString& path = QStringLiteral("/models/acme/x"))
{
    return ParsedModel(QStringLiteral("Acme"), repo, path, Source::lmStudio);
}

const QString longRepo = QStringLiteral("Wren-70B-Instruct-Extended-Context-Reasoning-Preview-Edition-v2-GGUF");

// Found by object name, so renaming the button in the row makes this return null.
SymbolButton* trashButton(const ModelMenuItemView& row)
{
    return row.findChild<SymbolButton*>(QStringLiteral("trashButton"));
}

PulsingDotView* dotView(const ModelMenuItemView& row)
{
    return row.findChild<PulsingDotView*>(QStringLiteral("dotView"));
}

// How long "Copied to clipboard!" stays after the last click.
constexpr int copyFeedback = 2000;

}   // namespace

// Makes the list type known to Qt's meta-type system, through which addColumn() and QFETCH handle
// the copies column.
Q_DECLARE_METATYPE(QList<CopyElsewhere>)

class TestModelRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function and data row. A hover left behind would reach into the next
    // test, so it is reported for the test that caused it.
    void cleanup() { QCOMPARE(currentHoveredRow(), nullptr); }

    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("—");
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("—");
        // The smallest size shown as a number; zero and below give a dash. The expected text comes
        // from the formatter itself, so the test does not fix its wording.
        QTest::newRow("one byte") << qint64(1) << byteFormatter(1);
        // Sizes use decimal units: 4,340,000,000 / 1,000,000,000 = 4.34.
        QTest::newRow("gigabytes") << qint64(4'340'000'000) << QStringLiteral("4.34 GB");
    }
    void sizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(ModelMenuItemView::sizeText(bytes, false).plainText(), expected);
        // The highlight may change only the colours, so both states must give the same text.
        QCOMPARE(ModelMenuItemView::sizeText(bytes, true).plainText(), expected);
        ModelMenuItemView row(lmModel(QStringLiteral("Corvid-8B")), bytes, false, rowWidth, sizeColumn);
        QCOMPARE(row.sizeField()->attributedText().plainText(), expected);
    }

    void titleAndTypeTexts_data()
    {
        QTest::addColumn<QString>("repo");
        QTest::newRow("named") << QStringLiteral("Corvid-8B-Instruct-Q4_K_M-GGUF");
        QTest::newRow("no type label") << QStringLiteral("tiny");
        // With this name nothing is left to display, which the next test looks at more closely.
        QTest::newRow("no display name") << QStringLiteral("GGUF");
    }
    void titleAndTypeTexts()
    {
        QFETCH(QString, repo);
        const ParsedModel model = lmModel(repo);
        const AttributedText title = ModelMenuItemView::titleText(model, false);
        QCOMPARE(title.plainText(), QLatin1Char('[') + model.familyTag() + QStringLiteral("]  ") + model.displayName());
        const AttributedText type = ModelMenuItemView::typeText(model, false);
        // The type label is optional; without one the type column shows an empty text.
        QCOMPARE(type.plainText(), model.typeLabel().value_or(QString()));
        ModelMenuItemView row(model, 10, false, rowWidth, sizeColumn);
        QCOMPARE(row.typeField()->attributedText().plainText(), type.plainText());
    }

    void emptyDisplayNameLeavesTagAndGap()
    {
        const ParsedModel model = lmModel(QStringLiteral("GGUF"));
        QVERIFY(model.displayName().isEmpty());
        // The two spaces after the tag stay even when no name follows them.
        QCOMPARE(ModelMenuItemView::titleText(model, false).plainText(), QLatin1Char('[') + model.familyTag() + "]  ");
    }

    void highlightSwitchesToSelectedColours_data()
    {
        QTest::addColumn<bool>("highlighted");
        QTest::newRow("at rest") << false;
        QTest::newRow("highlighted") << true;
    }
    void highlightSwitchesToSelectedColours()
    {
        QFETCH(bool, highlighted);
        const ParsedModel model = lmModel(QStringLiteral("Corvid-8B-Q4_K_M-GGUF"));
        const QColor selected = Colors::selectedMenuItemText();
        // Kept in a variable of its own, because the runs are bound by reference below and must
        // not belong to a temporary that is already gone.
        const AttributedText titleText = ModelMenuItemView::titleText(model, highlighted);
        const auto& title = titleText.runs();
        // The number of runs is checked before they are indexed, since a failed QCOMPARE leaves
        // the function. The last run has the main text colour, which is why the hover tests read
        // run 2.
        QCOMPARE(title.size(), std::size_t(3));
        QCOMPARE(title[0].color, highlighted ? Colors::withAlpha(selected, 0.75) : Colors::secondaryLabel());
        QVERIFY(title[1].plain);
        QCOMPARE(title[2].color, highlighted ? selected : Colors::label());
        // When highlighted, the parts keep their ranking through opacity: the name is full, the
        // size 0.8, the title's first run 0.75 and the type 0.7.
        QCOMPARE(ModelMenuItemView::typeText(model, highlighted).runs().at(0).color,
                 highlighted ? Colors::withAlpha(selected, 0.7) : Colors::tertiaryLabel());
        QCOMPARE(ModelMenuItemView::sizeText(5, highlighted).runs().at(0).color,
                 highlighted ? Colors::withAlpha(selected, 0.8) : Colors::tertiaryLabel());
        QCOMPARE(ModelMenuItemView::copyFeedbackText(highlighted).runs().at(0).color,
                 highlighted ? selected : Colors::systemGreen());
    }

    void hoverRevealsTrashAndLeavingTwiceIsHarmless_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("copies");
        QTest::newRow("plain") << false << false;
        QTest::newRow("loaded, kept elsewhere too") << true << true;
    }
    void hoverRevealsTrashAndLeavingTwiceIsHarmless()
    {
        // The trash button slides into room the row keeps free: no text moves under the pointer, at any
        // moment of the slide.
        QFETCH(bool, loaded);
        QFETCH(bool, copies);
        ModelMenuItemView row(lmModel(QStringLiteral("Corvid-8B-Q4_K_M-GGUF")), 4'340'000'000, loaded, rowWidth,
                              sizeColumn);
        if (copies)
            row.showCopiesElsewhere({CopyElsewhere{Source::ollama, QStringLiteral("corvid:8b")}});
        row.show();
        SymbolButton* trash = trashButton(row);
        QVERIFY(trash);
        const auto places = [&row] {
            QList<QRect> found;
            for (const char* name : {"titleLabel", "dotView", "typeField", "copiesNote", "sizeField"}) {
                auto* child = row.findChild<QWidget*>(QLatin1String(name));
                found.append(child && child->isVisibleTo(&row) ? child->geometry() : QRect());
            }
            return found;
        };
        const QList<QRect> atRest = places();
        QCOMPARE(atRest.at(3).isValid(), copies);
        QVERIFY(!row.rect().intersects(trash->geometry()));

        sendEnter(&row);
        QVERIFY(row.isRowHovered());
        QVERIFY(row.isTrashRevealed());
        QCOMPARE(currentHoveredRow(), &row);
        QCOMPARE(row.titleLabel()->attributedText().runs().at(2).color, Colors::selectedMenuItemText());
        QElapsedTimer sliding;
        sliding.start();
        while (trash->opacity() < 1.0 && sliding.elapsed() < 5000) {
            QCOMPARE(places(), atRest);
            QTest::qWait(10);
        }
        QCOMPARE(trash->opacity(), 1.0);
        QCOMPARE(trash->geometry().right() + 1, rowWidth - 14);
        QCOMPARE(places(), atRest);
        QVERIFY2(trash->geometry().left() > row.sizeField()->geometry().right(), "the trash button covers the size");

        sendLeave(&row);
        sendLeave(&row);
        QVERIFY(!row.isRowHovered());
        QVERIFY(!row.isTrashRevealed());
        QCOMPARE(currentHoveredRow(), nullptr);
        QCOMPARE(row.titleLabel()->attributedText().runs().at(2).color, Colors::label());
        QTRY_COMPARE(trash->opacity(), 0.0);
        QCOMPARE(places(), atRest);
    }

    void typeAndSizeShareTheNamesBaseline_data()
    {
        QTest::addColumn<bool>("highlighted");
        QTest::newRow("at rest") << false;
        QTest::newRow("under the pointer") << true;
    }
    void typeAndSizeShareTheNamesBaseline()
    {
        // Drawn, the lowest inked pixel row of the name, of "GGUF" and of the size (texts without
        // descenders, in three fonts) is the same.
        QFETCH(bool, highlighted);
        ModelMenuItemView row(lmModel(QStringLiteral("Corvid-8B")), 4'340'000'000, false, rowWidth, sizeColumn);
        row.showTypeColumn(TypeColumn{QStringLiteral("GGUF"), false});
        row.show();
        if (highlighted)
            row.showHover();
        QImage image(row.size(), QImage::Format_RGB32);
        const QColor background = highlighted ? Colors::selectedContentBackground() : Colors::panelBackground();
        image.fill(background);
        row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const auto lowestInk = [&](int left, int right) {
            for (int y = image.height() - 1; y >= 0; --y) {
                for (int x = std::max(0, left); x <= std::min(right, image.width() - 1); ++x) {
                    if (Colors::contrast(image.pixelColor(x, y), background) > 2.0)
                        return y;
                }
            }
            return -1;
        };
        // The name starts after "[tag]" and its two spaces.
        AttributedText tag = ModelMenuItemView::titleText(row.model(), false);
        const QRect title = row.titleLabel()->geometry();
        const int nameLeft =
            title.left() +
            int(std::ceil(tag.width() -
                          QFontMetricsF(tag.runs().at(2).font).horizontalAdvance(row.model().displayName())));
        const int name = lowestInk(nameLeft, title.right());
        const QRect type = row.typeField()->geometry();
        const QRect size = row.sizeField()->geometry();
        QVERIFY(name > 0);
        QCOMPARE(lowestInk(type.left(), type.right()), name);
        QCOMPARE(lowestInk(size.left(), size.right()), name);
        if (highlighted)
            endHover(&row);
    }

    void enteringAnotherRowClearsTheFirstWithoutALeave()
    {
        // This row needs the long name, because only a title that does not fit will scroll, and
        // the test checks that its scroll ends.
        ModelMenuItemView a(lmModel(longRepo), 1000, false, rowWidth, sizeColumn);
        ModelMenuItemView b(lmModel(QStringLiteral("Corvid-8B")), 1000, false, rowWidth, sizeColumn);
        a.show();
        b.show();
        sendEnter(&a);
        QVERIFY(a.titleLabel()->isMarqueeing());
        // No leave is sent to the first row. Taking over the hover slot must by itself clear that
        // row's highlight, button, scroll and colours.
        sendEnter(&b);
        QVERIFY(!a.isRowHovered());
        QVERIFY(!a.isTrashRevealed());
        QVERIFY(!a.titleLabel()->isMarqueeing());
        QCOMPARE(a.titleLabel()->attributedText().runs().at(2).color, Colors::label());
        QVERIFY(b.isRowHovered());
        QCOMPARE(currentHoveredRow(), &b);
        // A late leave for a does not empty the slot that b holds.
        sendLeave(&a);
        QCOMPARE(currentHoveredRow(), &b);
        sendLeave(&b);
    }

    void hiddenDotKeepsItsSlot_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("width");
        QTest::newRow("loaded, roomy") << true << rowWidth;
        QTest::newRow("not loaded, roomy") << false << rowWidth;
        // At 300 points the title cannot have its full 280 beside the other columns, so it has to
        // shrink and the dot has to move with it.
        QTest::newRow("loaded, squeezed") << true << 300;
        QTest::newRow("not loaded, squeezed") << false << 300;
    }
    void hiddenDotKeepsItsSlot()
    {
        QFETCH(bool, loaded);
        QFETCH(int, width);
        ModelMenuItemView row(lmModel(longRepo), 1000, loaded, width, sizeColumn);
        row.show();
        QVERIFY(dotView(row));
        // Only the visibility depends on the loaded state. The positions below are checked the
        // same way for both, so a row does not shift when its model is loaded.
        QCOMPARE(dotView(row)->isVisible(), loaded);
        const QRect title = row.titleLabel()->geometry();
        const QRect dot = dotView(row)->geometry();
        QCOMPARE(title.left(), 14);
        QVERIFY(title.width() <= 280);
        // A title of the full 280 points would end at 14 + 280 = 294. The dot then covers 302 to
        // 310, and the type may start at 320 at the earliest.
        QCOMPARE(dot.left(), title.right() + 1 + 8);
        QCOMPARE(dot.size(), QSize(8, 8));
        QVERIFY2(row.typeField()->geometry().left() >= dot.right() + 1 + 10, "type column runs into the dot's slot");
    }

    // Weights kept in another store: a small note between the title's dot and the type, the title
    // giving way to it, and the other locations in its tooltip.
    void copiesNoteStandsBeforeTheType_data()
    {
        QTest::addColumn<QList<CopyElsewhere>>("copies");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("none") << QList<CopyElsewhere>() << QString() << QString();
        QTest::newRow("in Ollama") << QList<CopyElsewhere>{{Source::ollama, "/o/blobs/sha256-ab"}}
                                   << QStringLiteral("also in Ollama") << QStringLiteral("Ollama: /o/blobs/sha256-ab");
        // The note names a store once however many copies it holds, and in a shorter form, while
        // the tooltip gives every copy a line with its path.
        QTest::newRow("in two stores, one of them twice")
            << QList<CopyElsewhere>{{Source::lmStudio, "/l/a.gguf"},
                                    {Source::huggingFace, "/h/blobs/1"},
                                    {Source::huggingFace, "/h2/blobs/1"}}
            << QStringLiteral("also in LM Studio, HF")
            << QStringLiteral("LM Studio: /l/a.gguf\nHugging Face: /h/blobs/1\nHugging Face: /h2/blobs/1");
    }
    void copiesNoteStandsBeforeTheType()
    {
        QFETCH(QList<CopyElsewhere>, copies);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        ModelMenuItemView row(lmModel(longRepo), 1000, true, rowWidth, sizeColumn);
        row.showCopiesElsewhere(copies);
        row.show();
        auto* note = row.findChild<AttributedLabel*>(QStringLiteral("copiesNote"));
        // The note exists even for a row without copies; it is only hidden.
        QVERIFY(note);
        QCOMPARE(note->isVisible(), !copies.isEmpty());
        const QRect type = row.typeField()->geometry();
        const QRect dot = dotView(row)->geometry();
        if (copies.isEmpty()) {
            // Without a note the type keeps the usual distance of 10 points from the dot's slot,
            // and there is nothing else to measure.
            QVERIFY(type.left() >= dot.right() + 1 + 10);
            return;
        }
        QCOMPARE(note->attributedText().plainText(), text);
        QCOMPARE(note->toolTip(), toolTip);
        QVERIFY2(note->width() >= note->sizeHint().width(), "the note is cut");
        // The note stands directly before the type with 8 points between them. Together with the
        // check on the dot below, this pins it between the two.
        QCOMPARE(note->geometry().right() + 1 + 8, type.left());
        QVERIFY2(note->geometry().left() >= dot.right() + 1 + 10, "the note runs into the dot's slot");

        // A later scan that finds no copy any more takes the note away and gives the room back.
        row.showCopiesElsewhere({});
        QVERIFY(!note->isVisible());
        QVERIFY(row.titleLabel()->geometry().width() > 0);
    }

    void clickReportsATapAndFeedbackEndsAfterTheLastClick()
    {
        const int feedback = copyFeedback;
        const ParsedModel model(QStringLiteral("Org"), QStringLiteral("Model-7B"), QStringLiteral("/m"),
                                Source::lmStudio);
        ModelMenuItemView row(model, 1000, false, rowWidth, sizeColumn);
        QSignalSpy taps(&row, &ModelMenuItemView::tapped);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));

        QElapsedTimer sinceFirst;
        sinceFirst.start();
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 10));
        QCOMPARE(taps.count(), 1);
        QVERIFY(row.isShowingCopyFeedback());
        // Polled because the title need not change at once, while isShowingCopyFeedback() is
        // already true when the click returns.
        QTRY_COMPARE(row.titleLabel()->attributedText().plainText(), QStringLiteral("Copied to clipboard!"));

        // With clicks at 0 and 1000 ms, the first deadline is at 2000 and the second at 3000. The
        // check after the next wait falls at about 2500, between the two.
        QTest::qWait(feedback / 2);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 10));
        QCOMPARE(taps.count(), 2);
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        // Past the first click's deadline, short of the second's: the first timer must not end it.
        QTest::qWait(feedback * 3 / 4);
        // On a slow machine the wait may run past the second deadline, where the check would prove
        // nothing. It is made only after 2000 ms from the first click and before 1800 ms from the
        // second.
        if (sinceFirst.elapsed() > feedback && sinceSecond.elapsed() < feedback * 9 / 10)
            QVERIFY2(row.isShowingCopyFeedback(), "the first click's timer ended the second click's feedback");
        QTRY_VERIFY_WITH_TIMEOUT(!row.isShowingCopyFeedback(), 2 * feedback);
        QVERIFY(sinceSecond.elapsed() >= feedback * 9 / 10);   // coarse timers may fire 5 % early
        // The old title comes back through a change that takes time, so both the text and the full
        // opacity are waited for.
        QTRY_COMPARE(row.titleLabel()->attributedText().plainText(),
                     ModelMenuItemView::titleText(model, false).plainText());
        QTRY_COMPARE(row.titleLabel()->textOpacity(), 1.0);
        QCOMPARE(taps.count(), 2);
    }

    void returnDoesWhatAClickDoes()
    {
        ModelMenuItemView row(lmModel(QStringLiteral("Corvid-8B")), 1000, false, rowWidth, sizeColumn);
        QSignalSpy taps(&row, &ModelMenuItemView::tapped);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        row.showHover();
        // Called directly instead of through a key press; it must report one tap and start the
        // same feedback as the mouse.
        row.activate();
        QCOMPARE(taps.count(), 1);
        QVERIFY(row.isShowingCopyFeedback());
        QTRY_COMPARE(row.titleLabel()->attributedText().plainText(), QStringLiteral("Copied to clipboard!"));
        // Frees the shared hover slot, which cleanup() expects to be empty.
        endHover(&row);
    }

    void leavingDuringFeedbackTurnsItGreenAndHidesTheType()
    {
        const ParsedModel model = lmModel(QStringLiteral("Corvid-8B-Q4_K_M-GGUF"));
        // Without a type label the type column would be empty anyway, and the checks below would
        // pass for the wrong reason.
        QVERIFY(model.typeLabel());
        ModelMenuItemView row(model, 1000, false, rowWidth, sizeColumn);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        sendEnter(&row);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 10));
        // While the row is hovered the feedback has the selected text colour; it turns green only
        // with the leave below.
        QTRY_COMPARE(row.titleLabel()->attributedText().runs().at(0).color, Colors::selectedMenuItemText());
        sendLeave(&row);
        QCOMPARE(row.titleLabel()->attributedText().plainText(), QStringLiteral("Copied to clipboard!"));
        QCOMPARE(row.titleLabel()->attributedText().runs().at(0).color, Colors::systemGreen());
        QVERIFY(row.typeField()->attributedText().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(!row.isShowingCopyFeedback(), 2 * copyFeedback);
        QTRY_COMPARE(row.titleLabel()->attributedText().plainText(),
                     ModelMenuItemView::titleText(model, false).plainText());
        QVERIFY(row.typeField()->attributedText().isEmpty());   // until the next hover change
        // A hover change builds the type text anew, which is what brings it back after the
        // feedback.
        sendEnter(&row);
        QCOMPARE(row.typeField()->attributedText().plainText(), *model.typeLabel());
        sendLeave(&row);
    }

    void pressInsideReleaseOutsideIsNoTap()
    {
        ModelMenuItemView row(lmModel(QStringLiteral("Corvid-8B")), 1000, false, rowWidth, sizeColumn);
        QSignalSpy taps(&row, &ModelMenuItemView::tapped);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(100, 10));
        // Both events go straight to the row, so the row itself has to compare the release
        // position with its own area.
        QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(100, 60));
        QVERIFY(taps.isEmpty());
        QVERIFY(!row.isShowingCopyFeedback());
    }

    // The revealed trash button only asks: the row neither closes the menu that shows it nor counts the
    // click as a tap on the row.
    void trashButtonAsksToTrash()
    {
        // A popup stands in for the menu, because it could be closed by the click and the test has
        // to see that it is not. It owns the row and deletes it.
        QWidget menu(nullptr, Qt::Popup);
        auto* row =
            new ModelMenuItemView(lmModel(QStringLiteral("Corvid-8B-GGUF")), 1000, false, rowWidth, sizeColumn, &menu);
        QSignalSpy trashRequests(row, &ModelMenuItemView::trashRequested);
        QSignalSpy taps(row, &ModelMenuItemView::tapped);
        // The popup has no layout, so it is given the row's size by hand.
        menu.resize(row->size());
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        sendEnter(row);
        SymbolButton* trash = trashButton(*row);
        // The click waits until the button is fully shown, so that it lands on a button that has
        // finished appearing.
        QTRY_COMPARE(trash->opacity(), 1.0);
        QTest::mouseClick(trash, Qt::LeftButton);
        QCOMPARE(trashRequests.count(), 1);
        QVERIFY(taps.isEmpty());
        QVERIFY(!row->isShowingCopyFeedback());
        QVERIFY(menu.isVisible());
        sendLeave(row);
    }
};

int main(int argc, char** argv)
{
    // The application object has to exist before the first widget is made, so it is created ahead
    // of the tests.
    QApplication app(argc, argv);
    TestModelRow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_model_row.moc"
