/*
 * Exercises the panel's small widgets one by one: the download button, avatar, sort buttons,
 * section header, search field, tab switcher, total row and pulsing dot. Qt Test runs a slot once
 * for each row of the slot that shares its name plus "_data", and QFETCH reads that row's columns.
 * A typical test builds a fresh widget, feeds it a state or real mouse and key events, then
 * compares accessors, signal spies or grabbed pixels with the row. QCOMPARE and QVERIFY return
 * from the slot on failure, so anything global must be restored before them. Mouse tests first
 * wait until their window is exposed.
 */
#include "catalogue/ByteFormatter.h"
#include "download/DownloadState.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "support/HoverEvents.h"
#include "views/AuthorAvatarView.h"
#include "views/DateSortButton.h"
#include "views/DownloadStateButton.h"
#include "views/ModelMenuItemView.h"
#include "views/PulsingDotView.h"
#include "views/SearchFieldView.h"
#include "views/SectionHeaderView.h"
#include "views/SortIconButton.h"
#include "views/TabSwitcherView.h"
#include "views/TotalRowView.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// A data row names the colour it expects, and colorOf looks it up while the test body runs. The
// tables therefore hold no colour values and follow whatever Colors returns at that moment.
enum class Tint { secondary, selected, orange, green, label, accent };

QColor colorOf(Tint tint)
{
    switch (tint) {
    case Tint::secondary:
        return Colors::secondaryLabel();
    case Tint::selected:
        return Colors::selectedMenuItemText();
    case Tint::orange:
        return Colors::systemOrange();
    case Tint::green:
        return Colors::systemGreen();
    case Tint::label:
        return Colors::label();
    case Tint::accent:
        return Colors::controlAccent();
    }
    // Reached only by a value outside the enum. It yields an invalid QColor, where running off the
    // end of a non-void function would be undefined behaviour.
    return {};
}

// Collects the first argument of every recorded emission, in the order emitted, so one comparison
// checks the count, the order and the content of the signals. The spied signal must carry at least
// one argument, because at(0) does not tolerate an empty list.
QStringList reportedTexts(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& arguments : spy)
        texts << arguments.at(0).toString();
    return texts;
}

}   // namespace

// QFETCH and addColumn move values through Qt's meta-type system, so the enum must be declared to
// it. The macro specialises a Qt template and therefore has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Tint)

class TestControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Download state button

    void buttonShowsTheState_data()
    {
        QTest::addColumn<DownloadState>("state");
        QTest::addColumn<bool>("rowHovered");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<qreal>("value");
        QTest::addColumn<Tint>("tint");
        QTest::addColumn<bool>("enabled");
        // The rows vary only the progress. The byte counts and the speed are fixed fillers, since
        // symbol, value and tint are expected to depend on progress and hover alone.
        const auto downloading = [](double progress) { return DownloadState::downloading(progress, 1, 2, 3); };
        QTest::newRow("not started") << DownloadState::notStarted() << false << QStringLiteral("arrow.down.circle.fill")
                                     << 1.0 << Tint::secondary << true;
        // Same state as the row above with only the hover flag changed: the symbol stays and the
        // tint moves from secondary to the selected-text colour.
        QTest::newRow("not started, hovered")
            << DownloadState::notStarted() << true << QStringLiteral("arrow.down.circle.fill") << 1.0 << Tint::selected
            << true;
        QTest::newRow("queued") << DownloadState::queued() << false << QStringLiteral("arrow.down.circle.dotted") << 1.0
                                << Tint::secondary << true;
        // The expected value has a floor of 0.001, so progress 0 is not passed on as a plain 0. At
        // the other end progress 1.5 is capped to 1.0, while 0.4 goes through unchanged.
        QTest::newRow("downloading at 0")
            << downloading(0) << false << QStringLiteral("arrow.down.circle") << 0.001 << Tint::secondary << true;
        QTest::newRow("downloading at 0.4")
            << downloading(0.4) << true << QStringLiteral("arrow.down.circle") << 0.4 << Tint::selected << true;
        QTest::newRow("downloading past 1")
            << downloading(1.5) << false << QStringLiteral("arrow.down.circle") << 1.0 << Tint::secondary << true;
        // A paused download at 0.5 still expects 1.0: progress shows in the symbol only while
        // downloading.
        QTest::newRow("paused") << DownloadState::paused(0.5, 1, 2) << false
                                << QStringLiteral("arrow.down.circle.badge.pause") << 1.0 << Tint::secondary << true;
        // Orange for a failure and green for completion win over hovering, so these two rows set
        // the hover flag and still expect the state's own colour.
        QTest::newRow("failed, hovered") << DownloadState::failed(QStringLiteral("x")) << true
                                         << QStringLiteral("arrow.down.circle.fill") << 1.0 << Tint::orange << true;
        QTest::newRow("completed, hovered") << DownloadState::completed() << true
                                            << QStringLiteral("checkmark.circle.fill") << 1.0 << Tint::green << true;
    }
    void buttonShowsTheState()
    {
        QFETCH(DownloadState, state);
        QFETCH(bool, rowHovered);
        QFETCH(QString, symbol);
        QFETCH(qreal, value);
        QFETCH(Tint, tint);
        QFETCH(bool, enabled);
        DownloadStateButton button;
        // Set before applyState, so the state arrives at a button whose row is already hovered.
        button.rowIsHovered = rowHovered;
        button.applyState(state);
        QCOMPARE(button.symbolName(), symbol);
        QCOMPARE(button.variableValue(), value);
        QCOMPARE(button.tint(), colorOf(tint));
        QCOMPARE(button.isEnabled(), enabled);
        // A completed button that was disabled is enabled again by the next state.
        button.applyState(DownloadState::notStarted());
        QVERIFY(button.isEnabled());
    }

    void tooltips_data()
    {
        QTest::addColumn<DownloadState>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not started") << DownloadState::notStarted() << QStringLiteral("Download from HuggingFace");
        QTest::newRow("queued") << DownloadState::queued() << QStringLiteral("Preparing…");
        // A total of 0 means unknown and is shown as a dash. The percentage is taken from the
        // progress argument, here 0, and not from the byte counts; 1'536'000 bytes read as 1.5 MB
        // because units are decimal.
        QTest::newRow("downloading, total unknown") << DownloadState::downloading(0, 1'536'000, 0, 2'500'000)
                                                    << QStringLiteral("1.5 MB / —  ·  0%  ·  2.5 MB/s\nClick to pause");
        // Progress 0.999 is 99.9 percent and must read 99%, so an unfinished download does not
        // claim 100%. The replace swaps in whatever byteFormatter gives for 999, which leaves the
        // wording for plain bytes to that function; "999 B/s" does not match the searched text and
        // stays.
        QTest::newRow("downloading, percent cut toward zero")
            << DownloadState::downloading(0.999, 999, 1000, 999)
            << QStringLiteral("999 bytes / 1 KB  ·  99%  ·  999 B/s\nClick to pause")
                   .replace(QStringLiteral("999 bytes"), byteFormatter(999));
        QTest::newRow("paused") << DownloadState::paused(0.5, 2'000'000'000, 4'000'000'000)
                                << QStringLiteral("Paused  ·  2 GB / 4 GB  ·  50%\nClick to resume");
        QTest::newRow("paused, nothing yet")
            << DownloadState::paused(0, 0, 0) << QStringLiteral("Paused  ·  — / —  ·  0%\nClick to resume");
        // When a message is given it takes the lead, and the speed, 0 here, drops out of the text.
        // The amounts and the percentage remain.
        QTest::newRow("downloading, connection lost")
            << DownloadState::downloading(0.25, 1'000'000, 4'000'000, 0,
                                          QStringLiteral("Connection lost — retrying in 4 s"))
            << QStringLiteral("Connection lost — retrying in 4 s  ·  1 MB / 4 MB  ·  25%\nClick to pause");
        // The reason follows "Paused: " with its own full stop kept, whereas a pause without a
        // reason reads just "Paused".
        QTest::newRow("paused after the connection stayed lost")
            << DownloadState::paused(0.25, 1'000'000, 4'000'000, QStringLiteral("Connection lost."))
            << QStringLiteral("Paused: Connection lost.  ·  1 MB / 4 MB  ·  25%\nClick to resume");
        QTest::newRow("failed") << DownloadState::failed(QStringLiteral("The hub is unreachable."))
                                << QStringLiteral("Failed: The hub is unreachable.\nClick to retry");
        QTest::newRow("completed") << DownloadState::completed()
                                   << QStringLiteral("Downloaded\nClick to download another quantisation");
    }
    void tooltips()
    {
        QFETCH(DownloadState, state);
        QFETCH(QString, expected);
        // The text is checked twice: from the static function, which needs no widget, and as the
        // tooltip that applyState puts on a real button. The second check catches a button that
        // forgets to refresh its tooltip.
        QCOMPARE(DownloadStateButton::tooltipText(state), expected);
        DownloadStateButton button;
        button.applyState(state);
        QCOMPARE(button.toolTip(), expected);
    }

    void speeds_data()
    {
        QTest::addColumn<double>("bytesPerSecond");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0 B/s");
        // Below 1000 the fraction is cut, not rounded. Rounding would give 1000 B/s, a number that
        // belongs to the next unit.
        QTest::newRow("999.9 cut") << 999.9 << QStringLiteral("999 B/s");
        QTest::newRow("1000") << 1000.0 << QStringLiteral("1 KB/s");
        // The unit is chosen before the number is rounded. 999'999 is still below one million, so
        // it stays in KB, and 999.999 without decimals becomes 1000. One byte per second more
        // switches to MB, which has one decimal.
        QTest::newRow("999 999") << 999'999.0 << QStringLiteral("1000 KB/s");
        QTest::newRow("one million") << 1'000'000.0 << QStringLiteral("1.0 MB/s");
        QTest::newRow("2.5 million") << 2'500'000.0 << QStringLiteral("2.5 MB/s");
    }
    void speeds()
    {
        QFETCH(double, bytesPerSecond);
        QFETCH(QString, expected);
        QCOMPARE(DownloadStateButton::formatSpeed(bytesPerSecond), expected);
    }

    void speedUsesAFullStopInEveryLocale()
    {
        // A default-constructed QLocale is a copy of the current default, so this keeps the
        // setting to go back to.
        const QLocale previous;
        // German writes a decimal comma, so a formatter that followed the default locale would
        // return "2,5 MB/s" here.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = DownloadStateButton::formatSpeed(2'500'000);
        // Restored before the comparison, because a failing QCOMPARE leaves the function at once
        // and the German default would leak into the tests that follow.
        QLocale::setDefault(previous);
        QCOMPARE(text, QStringLiteral("2.5 MB/s"));
    }

    void clickReportsTheShownState()
    {
        DownloadStateButton button;
        button.resize(16, 16);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QSignalSpy taps(&button, &DownloadStateButton::tapped);
        button.applyState(DownloadState::queued());
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(taps.count(), 1);
        // The first index picks the emission, the second its argument. The signal carries the
        // state that was shown when the button was clicked.
        QCOMPARE(taps.at(0).at(0).value<DownloadState>().kind(), DownloadState::Kind::queued);
        QVERIFY(button.currentState().isQueued());   // a click changes nothing by itself
        // A completed button reports its tap too: its row offers the repository's other choices.
        button.applyState(DownloadState::completed());
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(taps.count(), 2);
        QCOMPARE(taps.at(1).at(0).value<DownloadState>().kind(), DownloadState::Kind::completed);
    }

    // Author avatar

    void avatarInitialAndColour_data()
    {
        QTest::addColumn<QString>("publisher");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<int>("index");
        // The palette index is the sum of the character codes modulo 8: 97 + 98 = 195, and 195 % 8
        // = 3. The initial is the first character in upper case.
        QTest::newRow("a, b") << QStringLiteral("ab") << QStringLiteral("A") << 3;
        // An empty name has the sum 0, hence index 0, and a question mark stands in for the
        // missing initial.
        QTest::newRow("empty") << QString() << QStringLiteral("?") << 0;
        // The sum is taken over the name as written, in lower case, although the initial shows a
        // capital: 764 % 8 = 4.
        QTest::newRow("lower-case m") << QStringLiteral("mistral") << QStringLiteral("M")
                                      << int((109 + 105 + 115 + 116 + 114 + 97 + 108) % 8);
        QTest::newRow("digit") << QStringLiteral("9lives") << QStringLiteral("9")
                               << int((57 + 108 + 105 + 118 + 101 + 115) % 8);
        // The emoji takes two UTF-16 units but counts as one code point, and 0x1F600 % 8 = 0.
        // Adding its two surrogates 0xD83D and 0xDE00 instead would give index 5, and taking one
        // unit as the initial would split the character.
        QTest::newRow("beyond the BMP counts code points")
            << QStringLiteral("\U0001F600") << QStringLiteral("\U0001F600") << int(0x1F600 % 8);
    }
    void avatarInitialAndColour()
    {
        QFETCH(QString, publisher);
        QFETCH(QString, initial);
        QFETCH(int, index);
        AuthorAvatarView avatar(publisher);
        QCOMPARE(avatar.initialText(), initial);
        QCOMPARE(AuthorAvatarView::paletteIndex(publisher), index);
        QCOMPARE(avatar.toolTip(), publisher);
        QCOMPARE(AuthorAvatarView::paletteColor(publisher), AuthorAvatarView::paletteColor(QString(publisher)));
        const QImage picture = avatar.grab().toImage();
        // Samples the middle of the top edge, two pixels down: inside the circle but above the
        // letter, so the background colour is read and not the text.
        QCOMPARE(picture.pixelColor(picture.width() / 2, 2).rgb(), AuthorAvatarView::paletteColor(publisher).rgb());
        // A circle: the corner shows what is behind the badge.
        QVERIFY(picture.pixelColor(0, 0).rgb() != AuthorAvatarView::paletteColor(publisher).rgb());
    }

    void avatarIndexOfAHugeSumStaysInRange()
    {
        QCOMPARE(AuthorAvatarView::scalarSum(QStringLiteral("ab")), qint64(195));
        // 4096 characters of 65535 each add up to 268'431'360. The result is used as a palette
        // index, so it must lie in 0 to 7 however long the name is.
        const int index = AuthorAvatarView::paletteIndex(QString(4096, QChar(0xFFFF)));
        QVERIFY(index >= 0 && index < 8);
    }

    void showAvatar_data()
    {
        QTest::addColumn<bool>("withImage");
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("showsImage");
        // The full name is trimmed before it becomes the tooltip, and it is used even when no
        // image comes with it; the letter badge then stays.
        QTest::newRow("no image, padded name")
            << false << QStringLiteral("  Acme Labs \n") << QStringLiteral("Acme Labs") << false;
        // An empty name, or one of white space only, falls back to the publisher given to the
        // constructor, so the tooltip is not left blank.
        QTest::newRow("image, empty name") << true << QString() << QStringLiteral("acme") << true;
        QTest::newRow("image, blank name") << true << QStringLiteral(" \t") << QStringLiteral("acme") << true;
    }
    void showAvatar()
    {
        QFETCH(bool, withImage);
        QFETCH(QString, fullName);
        QFETCH(QString, tooltip);
        QFETCH(bool, showsImage);
        AuthorAvatarView avatar(QStringLiteral("acme"));
        QImage image(36, 36, QImage::Format_ARGB32);
        image.fill(Qt::red);
        avatar.showAvatar(withImage ? std::optional<QImage>(image) : std::nullopt, fullName);
        QCOMPARE(avatar.toolTip(), tooltip);
        QCOMPARE(avatar.isShowingImage(), showsImage);
        const QImage picture = avatar.grab().toImage();
        const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        // The supplied image is solid red, so a red centre pixel proves that it is really painted.
        // Without an image the centre must not be red, which checks the drawing as well as the
        // flag.
        QCOMPARE(centre.rgb() == QColor(Qt::red).rgb(), showsImage);
    }

    // Sort buttons

    void sizeButtonStates_data()
    {
        QTest::addColumn<SortIconButton::SortState>("state");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<Tint>("tint");
        QTest::newRow("inactive") << SortIconButton::SortState::inactive << QStringLiteral("arrow.up.arrow.down")
                                  << Tint::secondary;
        QTest::newRow("asc") << SortIconButton::SortState::asc << QStringLiteral("arrow.up") << Tint::accent;
        QTest::newRow("desc") << SortIconButton::SortState::desc << QStringLiteral("arrow.down") << Tint::accent;
    }
    // Changing the state and showing it are two steps: setSortState leaves the picture alone and
    // updateAppearance applies it. A caller that skips the second call keeps the old icon.
    void sizeButtonStates()
    {
        QFETCH(SortIconButton::SortState, state);
        QFETCH(QString, symbol);
        QFETCH(Tint, tint);
        SortIconButton button;
        QCOMPARE(button.symbolName(), QStringLiteral("arrow.up.arrow.down"));
        button.setSortState(state);
        QCOMPARE(button.symbolName(), QStringLiteral("arrow.up.arrow.down"));   // not until updateAppearance
        button.updateAppearance();
        QCOMPARE(button.symbolName(), symbol);
        QCOMPARE(button.tint(), colorOf(tint));
        sendEnter(&button);   // no hover feedback
        QCOMPARE(button.tint(), colorOf(tint));
    }

    void dateButtonStates_data()
    {
        QTest::addColumn<DateSortButton::SortState>("state");
        QTest::addColumn<Tint>("restingTint");
        QTest::addColumn<Tint>("hoveredTint");
        QTest::addColumn<QString>("chevron");
        // Only the inactive button reacts to hovering, from secondary to label colour. An active
        // one keeps the accent colour in both columns. An empty chevron name means that no chevron
        // is visible.
        QTest::newRow("inactive") << DateSortButton::SortState::inactive << Tint::secondary << Tint::label << QString();
        QTest::newRow("asc") << DateSortButton::SortState::asc << Tint::accent << Tint::accent
                             << QStringLiteral("chevron.up");
        QTest::newRow("desc") << DateSortButton::SortState::desc << Tint::accent << Tint::accent
                              << QStringLiteral("chevron.down");
    }
    void dateButtonStates()
    {
        QFETCH(DateSortButton::SortState, state);
        QFETCH(Tint, restingTint);
        QFETCH(Tint, hoveredTint);
        QFETCH(QString, chevron);
        DateSortButton button;
        button.setSortState(state);
        button.updateAppearance();
        QCOMPARE(button.clockTint(), colorOf(restingTint));
        QCOMPARE(button.isChevronVisible(), !chevron.isEmpty());
        // The symbol is compared only when a chevron is expected; for the inactive state only its
        // absence matters.
        if (!chevron.isEmpty())
            QCOMPARE(button.chevronSymbol(), chevron);
        sendEnter(&button);
        QVERIFY(button.isHovered());
        QCOMPARE(button.clockTint(), colorOf(hoveredTint));
        sendLeave(&button);
        // Leaving must undo the hover tint completely, and hovering must not have changed whether
        // the chevron shows.
        QCOMPARE(button.clockTint(), colorOf(restingTint));
        QCOMPARE(button.isChevronVisible(), !chevron.isEmpty());
    }

    void dateButtonClicksOnlyWhenReleasedInside_data()
    {
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<int>("clicks");
        // Points are in the button's own coordinates. The press is at (9, 8) in both rows; only
        // the release moves, and x = 40 lies beyond the button though still over the 80 pixel wide
        // window.
        QTest::newRow("inside") << QPoint(9, 8) << 1;
        QTest::newRow("outside") << QPoint(40, 8) << 0;
    }
    void dateButtonClicksOnlyWhenReleasedInside()
    {
        QFETCH(QPoint, release);
        QFETCH(int, clicks);
        QWidget window;
        window.resize(80, 30);
        // The window owns the button and deletes it at the end of the test.
        auto* button = new DateSortButton(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicked(button, &DateSortButton::clicked);
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(9, 8));
        QTest::mouseRelease(button, Qt::LeftButton, {}, release);
        QCOMPARE(clicked.count(), clicks);
    }

    // Section header

    void headerTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lm studio") << QStringLiteral("LM Studio") << qint64(12) << QStringLiteral("LM STUDIO   ·   12");
        QTest::newRow("zero models") << QStringLiteral("Hugging Face") << qint64(0)
                                     << QStringLiteral("HUGGING FACE   ·   0");
        QTest::newRow("no grouping") << QStringLiteral("x") << qint64(12345) << QStringLiteral("X   ·   12345");
        // Upper-casing may lengthen the text: the sharp s becomes two letters, so six characters
        // turn into seven. Converting character by character into a string of the same length
        // would not do.
        QTest::newRow("full upper-casing")
            << QStringLiteral("straße") << qint64(1) << QStringLiteral("STRASSE   ·   1");
    }
    void headerTitle()
    {
        QFETCH(QString, title);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        SectionHeaderView header(title, count, QStringLiteral("/tmp"), 400, SortIconButton::SortState::inactive,
                                 DateSortButton::SortState::inactive, true);
        const AttributedText& text = header.titleField()->attributedText();
        QCOMPARE(text.plainText(), expected);
        // The first run is the title, letter-spaced by 0.7; the second is the dimmer count without
        // spacing. QCOMPARE wants the same type on both sides, hence the std::size_t.
        QCOMPARE(text.runs().size(), std::size_t(2));
        QCOMPARE(text.runs()[0].kerning, 0.7);
        QCOMPARE(text.runs()[0].color, Colors::secondaryLabel());
        QCOMPARE(text.runs()[1].kerning, 0.0);
        QCOMPARE(text.runs()[1].color, Colors::tertiaryLabel());
    }

    void headerLayoutDoesNotMoveWhenSortButtonsHide_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 260;
        QTest::newRow("wide") << 520;
    }
    void headerLayoutDoesNotMoveWhenSortButtonsHide()
    {
        QFETCH(int, width);
        // The two headers differ in the last argument, which decides whether the sort buttons
        // show, and in the size sort state. Folder button and title must end up in the same place
        // in both.
        SectionHeaderView with(QStringLiteral("LM Studio"), 3, QStringLiteral("/tmp"), width,
                               SortIconButton::SortState::asc, DateSortButton::SortState::inactive, true);
        SectionHeaderView without(QStringLiteral("LM Studio"), 3, QStringLiteral("/tmp"), width,
                                  SortIconButton::SortState::inactive, DateSortButton::SortState::inactive, false);
        with.show();
        without.show();
        // isVisible is true only once the parent is shown too, so both headers are shown before
        // this check.
        QVERIFY(with.sizeButton()->isVisible() && with.dateButton()->isVisible());
        QVERIFY(!without.sizeButton()->isVisible() && !without.dateButton()->isVisible());
        QCOMPARE(with.sizeButton()->sortState(), SortIconButton::SortState::asc);
        QCOMPARE(with.sizeButton()->symbolName(), QStringLiteral("arrow.up"));
        QCOMPARE(without.folderButton()->geometry(), with.folderButton()->geometry());
        QCOMPARE(without.titleField()->geometry(), with.titleField()->geometry());
        const QRect folder = with.folderButton()->geometry();
        // Measured from the right edge: a margin of 14 and a button of 16. At width 260 the button
        // starts at x = 230, at 520 at x = 490.
        QCOMPARE(folder, QRect(width - 14 - 16, 5, 16, 16));
        // QRect::right() is the last pixel inside, one less than left plus width, so 1 is added to
        // get the true edge. At width 260 the date button ends at 220, leaving a gap of 10 before
        // the folder at 230.
        QCOMPARE(with.dateButton()->geometry().right() + 1, folder.left() - 10);
        QCOMPARE(with.sizeButton()->geometry().right() + 1, with.dateButton()->geometry().left() - 8);
        QCOMPARE(with.titleField()->geometry().left(), 14);
    }

    void folderAsksToOpenAndClosesThePanelSortClicksDoNot()
    {
        // A window of type Qt::Popup stands in for the panel, since closing it is what the folder
        // click must do. The header is its child and is deleted with it.
        QWidget menu(nullptr, Qt::Popup);
        auto* header = new SectionHeaderView(QStringLiteral("LM Studio"), 3, QStringLiteral("/home/u/.lmstudio/models"),
                                             400, SortIconButton::SortState::inactive,
                                             DateSortButton::SortState::inactive, true, &menu);
        QSignalSpy sizeClicks(header, &SectionHeaderView::sizeSortClicked);
        QSignalSpy dateClicks(header, &SectionHeaderView::dateSortClicked);
        QSignalSpy opened(header, &SectionHeaderView::openFolderRequested);
        menu.resize(header->size());
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));

        QTest::mouseClick(header->sizeButton(), Qt::LeftButton);
        QTest::mouseClick(header->dateButton(), Qt::LeftButton, {}, QPoint(9, 8));
        QCOMPARE(sizeClicks.count(), 1);
        QCOMPARE(dateClicks.count(), 1);
        QVERIFY(menu.isVisible());
        // A sort click only emits its signal. The header does not switch its own state; that is
        // left to whoever listens.
        QCOMPARE(header->sizeButton()->sortState(), SortIconButton::SortState::inactive);
        QVERIFY(opened.isEmpty());

        QTest::mouseClick(header->folderButton(), Qt::LeftButton);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(header->rootPath(), QStringLiteral("/home/u/.lmstudio/models"));
        // The folder click does both things, asking for the folder and closing the popup around
        // it, whereas the two sort clicks above left it open.
        QVERIFY(!menu.isVisible());
    }

    void folderOutsideAPanelStillAsks()
    {
        // The header is its own ordinary window here: there is no popup to close, and it stays.
        SectionHeaderView header(QStringLiteral("Hugging Face"), 1, QStringLiteral("/hub"), 400,
                                 SortIconButton::SortState::inactive, DateSortButton::SortState::inactive, false);
        QSignalSpy opened(&header, &SectionHeaderView::openFolderRequested);
        header.show();
        QVERIFY(QTest::qWaitForWindowExposed(&header));
        QTest::mouseClick(header.folderButton(), Qt::LeftButton);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(header.rootPath(), QStringLiteral("/hub"));
        QVERIFY(header.isVisible());
    }

    // Search field

    void searchReportsTheWholeText()
    {
        SearchFieldView view(300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QLineEdit* field = view.searchField();
        QCOMPARE(field->placeholderText(), QStringLiteral("Search models…"));
        QTest::keyClicks(field, QStringLiteral("q"));   // before anyone listens: lost
        QSignalSpy edits(&view, &SearchFieldView::textChanged);
        QTest::keyClicks(field, QStringLiteral("wn"));
        // Each key gives one report, and each report holds the full text and not the typed letter.
        // The "q" typed before the spy existed is therefore still part of both.
        QCOMPARE(reportedTexts(edits), QStringList({QStringLiteral("qw"), QStringLiteral("qwn")}));
        QCOMPARE(field->text(), QStringLiteral("qwn"));

        edits.clear();
        // The clear button inside the field.
        auto* clear = field->findChild<QToolButton*>();
        // QLineEdit's built-in clear button is a QToolButton child, which is how it is found here.
        // The pointer is null if the field has no such button, so it is checked before use.
        QVERIFY(clear);
        // Polls for a while instead of checking once, as the button need not be visible the moment
        // text appears.
        QTRY_VERIFY(clear->isVisible());
        QTest::mouseClick(clear, Qt::LeftButton);
        // Clearing must report exactly once, with an empty text. The expected value is a list
        // holding one empty string, which is not the same as an empty list.
        QCOMPARE(reportedTexts(edits), QStringList{QString()});
        // The field is inset by 10 on both sides: 300 - 2 * 10 = 280.
        QCOMPARE(field->geometry(), QRect(10, 6, 280, 22));
    }

    // Tab switcher

    void tabsSelectAndReport_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 200;
        QTest::newRow("wide") << 520;
    }
    void tabsSelectAndReport()
    {
        QFETCH(int, width);
        TabSwitcherView view(Tab::explore, width);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.selectedTab(), Tab::explore);
        QVERIFY(view.segment(Tab::explore)->isChecked());
        QCOMPARE(view.segment(Tab::local)->text(), QStringLiteral("Local"));
        QCOMPARE(view.segment(Tab::explore)->text(), QStringLiteral("Explore"));
        QCOMPARE(view.segment(Tab::local)->geometry().left(), 14);
        // The segments fill the width between margins of 14; at width 200 the right one ends at
        // 186.
        QCOMPARE(view.segment(Tab::explore)->geometry().right() + 1, width - 14);
        QCOMPARE(view.segment(Tab::local)->geometry().height(), 24);

        QSignalSpy selections(&view, &TabSwitcherView::tabSelected);
        QTest::mouseClick(view.segment(Tab::local), Qt::LeftButton);
        // Clicking the tab that is already selected reports it again, so the expected list holds
        // local twice. Listeners must cope with a repeated selection.
        QTest::mouseClick(view.segment(Tab::local), Qt::LeftButton);
        QTest::mouseClick(view.segment(Tab::explore), Qt::LeftButton);
        QList<Tab> reported;
        // as_const keeps the range-for from detaching, and so copying, the spy's list.
        for (const QList<QVariant>& selection : std::as_const(selections))
            reported << selection.at(0).value<Tab>();
        QCOMPARE(reported, QList<Tab>({Tab::local, Tab::local, Tab::explore}));
        QCOMPARE(view.selectedTab(), Tab::explore);
    }

    // Total row

    void totals_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("—");
        // A total of zero or below counts as unknown and gives a dash, never a negative size.
        QTest::newRow("negative") << qint64(-1) << QStringLiteral("—");
        QTest::newRow("one byte") << qint64(1) << byteFormatter(1);
        QTest::newRow("terabytes") << qint64(2'500'000'000'000) << QStringLiteral("2.5 TB");
    }
    void totals()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        TotalRowView row(1000, 400);
        // Kept by value, so it still describes the caption as first built after the updates below.
        const AttributedText caption = row.captionField()->attributedText();
        row.updateTotal(bytes);
        // The second, identical call shows that the text is replaced and not appended, and that
        // the caption keeps its font and letter spacing through repeated updates.
        row.updateTotal(bytes);
        QCOMPARE(row.rightField()->attributedText().plainText(), expected);
        QCOMPARE(row.captionField()->attributedText().plainText(), QStringLiteral("Total"));
        QCOMPARE(row.captionField()->attributedText().runs().at(0).kerning, caption.runs().at(0).kerning);
        QCOMPARE(row.captionField()->attributedText().runs().at(0).font, caption.runs().at(0).font);
        QCOMPARE(row.rightField()->geometry().right() + 1, 400 - 14);
    }

    void totalTellsWhatIsKeptTwice_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("keptTwice");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing twice") << qint64(98'100'000'000) << qint64(0) << QStringLiteral("98.1 GB");
        QTest::newRow("some twice") << qint64(98'100'000'000) << qint64(12'400'000'000)
                                    << QStringLiteral("98.1 GB of which 12.4 GB kept twice");
        // With no total there is nothing to be a part of, so the dash stands alone even though 5
        // bytes are given as kept twice.
        QTest::newRow("no total") << qint64(0) << qint64(5) << QStringLiteral("—");
    }
    void totalTellsWhatIsKeptTwice()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, keptTwice);
        QFETCH(QString, expected);
        TotalRowView row(1000, 400);
        row.show();
        row.updateTotal(bytes, keptTwice);
        QCOMPARE(row.rightField()->attributedText().plainText(), expected);
        // The right edge stays at 400 - 14 = 386 whatever the length, so longer text has to grow
        // to the left. The two checks below make sure that it gets enough room and stops short of
        // the caption.
        QCOMPARE(row.rightField()->geometry().right() + 1, 400 - 14);
        QVERIFY2(row.rightField()->width() >= row.rightField()->sizeHint().width(), "the total is cut");
        QVERIFY2(row.rightField()->geometry().left() > row.captionField()->geometry().right(),
                 "the total runs into the caption");
    }

    // Pulsing dot

    void dotPulsesOnlyWhileVisible()
    {
        QWidget host;
        auto* dot = new PulsingDotView(&host);
        QVERIFY(!dot->isPulsing());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(dot->isPulsing());
        // Polling gives the opacity time to stand more than 0.05 above its minimum; a dot stuck at
        // the minimum would fail here.
        QTRY_VERIFY(dot->dotOpacity() > PulsingDotView::minimumOpacity + 0.05);
        QVERIFY(dot->dotOpacity() <= 1.0);
        host.hide();
        QVERIFY(!dot->isPulsing());
        // Hiding must stop the animation itself and not just the painting: 60 ms later the opacity
        // has to be exactly the same.
        const qreal frozen = dot->dotOpacity();
        QTest::qWait(60);
        QCOMPARE(dot->dotOpacity(), frozen);
        host.show();
        QVERIFY(dot->isPulsing());
        // Hiding the dot alone must stop it too, even though its parent is still on screen.
        dot->hide();
        QVERIFY(!dot->isPulsing());
    }

    void dotStaysRound_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("radius");
        QTest::newRow("8 x 8") << QSize(8, 8) << 4.0;
        // The radius is half the shorter side, 6 / 2 = 3. Half of the longer side would be 5, more
        // than the height allows.
        QTest::newRow("10 x 6") << QSize(10, 6) << 3.0;
    }
    void dotStaysRound()
    {
        QFETCH(QSize, size);
        QFETCH(qreal, radius);
        PulsingDotView dot;
        dot.resize(size);
        QCOMPARE(dot.cornerRadius(), radius);
    }
    // A menu lays its rows out several times; a row stretched once must not ask for the stretched
    // width next time, or every pass widens the menu further.
    void rowsKeepTheirChosenWidthWhenStretched()
    {
        const int chosen = 340;
        // The rows have no parent, so the vector owns them and deletes them when the test ends or
        // a check fails.
        std::vector<std::unique_ptr<QWidget>> rows;
        rows.emplace_back(new SearchFieldView(chosen));
        rows.emplace_back(new TabSwitcherView(Tab::explore, chosen));
        rows.emplace_back(new TotalRowView(1234, chosen));
        rows.emplace_back(new SectionHeaderView(QStringLiteral("LM Studio"), 2, QStringLiteral("/tmp"), chosen,
                                                SortIconButton::SortState::inactive,
                                                DateSortButton::SortState::inactive, true));
        rows.emplace_back(new ModelMenuItemView(
            ParsedModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B"), QString(), Source::lmStudio), 1000, false,
            chosen, 40));
        for (const auto& row : rows) {
            // Makes each row 540 wide, as a layout pass would. The size hint must still answer
            // 340, the width given to the constructor; a hint taken from the current width would
            // answer 540.
            row->resize(chosen + 200, row->height());
            QCOMPARE(row->sizeHint().width(), chosen);
        }
    }
};

QTEST_MAIN(TestControls)
#include "test_controls.moc"
