/*
 * Drives a MarqueeLabel through starting, scrolling, stopping and a change of text, and compares
 * its state with widths measured from the same text. A test gives the label a maximum width and a
 * text, calls startMarqueeIfNeeded() and then reads isMarqueeing(), leadingOffset() and
 * sizeHint(). The offset is 0 at rest and goes negative as the text scrolls out, down to minus the
 * overflow. The scroll runs in real time, so the tests poll with QTRY macros: slowScroll() leaves
 * time to act in mid-scroll, while a fast timing shows a whole round.
 */
#include "platform/Fonts.h"
#include "views/MarqueeLabel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cmath>

namespace {

AttributedText textOf(const QString& text)
{
    return AttributedText(TextRun{text, Fonts::system(13, QFont::Medium), Qt::black});
}

const QString longText = QStringLiteral("A title much too long for the label that shows it at rest");

// Rounded up to a whole number, so the int() casts on it in the sizeHint() comparisons lose
// nothing.
qreal measured(const QString& text)
{
    return std::ceil(textOf(text).width());
}

// Slow enough that a test can stop the label in the middle of its first scroll.
MarqueeLabel::Timing slowScroll()
{
    MarqueeLabel::Timing timing;
    timing.pointsPerSecond = 20;
    timing.pauseMilliseconds = 50;
    return timing;
}

}   // namespace

class TestMarqueeLabel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scrollsOnlyBeyondHalfAPoint_data()
    {
        QTest::addColumn<qreal>("overflow");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("fits with room") << qreal(-10) << false;
        QTest::newRow("exactly as wide") << qreal(0) << false;
        QTest::newRow("wider by half a point") << qreal(0.5) << false;
        QTest::newRow("wider by one point") << qreal(1) << true;
    }
    void scrollsOnlyBeyondHalfAPoint()
    {
        QFETCH(qreal, overflow);
        QFETCH(bool, scrolls);
        const qreal width = measured(longText);
        // The overflow is taken off the label's maximum width, so a negative one makes the label
        // wider than its text. At 0.5 the label is half a point too narrow and must still rest; at
        // 1 it must scroll.
        MarqueeLabel label(width - overflow);
        label.setAttributedText(textOf(longText));
        label.startMarqueeIfNeeded();
        QCOMPARE(label.isMarqueeing(), scrolls);
        label.stopMarquee();
    }

    void visibleWidthComesFromTheBoundsOnceLaidOut_data()
    {
        QTest::addColumn<qreal>("boundsFraction");   // of the text's width
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("not laid out: measured against the maximum") << qreal(0) << false;
        QTest::newRow("laid out narrower than the text") << qreal(0.5) << true;
    }
    void visibleWidthComesFromTheBoundsOnceLaidOut()
    {
        QFETCH(qreal, boundsFraction);
        QFETCH(bool, scrolls);
        const QString text = QStringLiteral("Medium title");
        // The maximum is 20 points more than the text needs, so by that measure nothing would
        // scroll. Only the bounds, at half the text's width, can make the second row scroll. A
        // fraction of 0 leaves the width at 0, which counts as not laid out.
        MarqueeLabel label(measured(text) + 20);
        label.setAttributedText(textOf(text));
        label.resize(int(measured(text) * boundsFraction), 18);
        label.startMarqueeIfNeeded();
        QCOMPARE(label.isMarqueeing(), scrolls);
        if (scrolls)
            QTRY_VERIFY(label.leadingOffset() < 0);
        label.stopMarquee();
    }

    // The hint is the text's own width while that fits, the maximum of 120 for a longer text at
    // rest, and the full text width during a scroll. Stopping must bring back 120.
    void intrinsicWidthFollowsTheState()
    {
        const qreal full = measured(longText);
        MarqueeLabel label(120);
        label.setAttributedText(textOf(QStringLiteral("Short")));
        QCOMPARE(label.sizeHint().width(), int(measured(QStringLiteral("Short"))));
        label.setAttributedText(textOf(longText));
        QCOMPARE(label.sizeHint().width(), 120);
        label.startMarqueeIfNeeded();
        QVERIFY(label.isMarqueeing());
        QCOMPARE(label.sizeHint().width(), int(full));
        label.stopMarquee();
        QCOMPARE(label.sizeHint().width(), 120);
    }

    void stopMidScrollSnapsBackAndStaysThere()
    {
        MarqueeLabel label(120, slowScroll());
        label.setAttributedText(textOf(longText));
        label.startMarqueeIfNeeded();
        QTRY_VERIFY(label.leadingOffset() < -2);
        // The farthest the text can travel: a text of 400 points in a label of 120 would end at an
        // offset of -280.
        const qreal overflow = measured(longText) - 120;
        QVERIFY(label.leadingOffset() > -overflow);   // still on its way out
        label.stopMarquee();
        QVERIFY(!label.isMarqueeing());
        QCOMPARE(label.leadingOffset(), 0.0);
        QCOMPARE(label.textAreaWidth(), 120.0);
        // Steps of the stopped cycle that were still pending must not move the text again.
        QTest::qWait(150);
        QCOMPARE(label.leadingOffset(), 0.0);
        QVERIFY(!label.isMarqueeing());
    }

    void startingAgainWhileScrollingKeepsTheCycle()
    {
        MarqueeLabel label(120, slowScroll());
        label.setAttributedText(textOf(longText));
        label.startMarqueeIfNeeded();
        QTRY_VERIFY(label.leadingOffset() < -2);
        // The offset falls as the text scrolls out, so a later value at or below this one means
        // that the scroll went on from where it was.
        const qreal before = label.leadingOffset();
        label.startMarqueeIfNeeded();
        label.startMarquee();
        QVERIFY(label.leadingOffset() <= before);   // not reset to the start
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(100);
        // One cycle moves at 20 pt/s; a second, overlapping cycle would jump back or move faster.
        const qreal moved = before - label.leadingOffset();
        QVERIFY(moved > 0);
        // The time is measured because qWait() may take longer than asked. After exactly 100 ms
        // the bound is 20 * 100 / 1000 + 2 = 4 points, the last 2 being slack.
        QVERIFY(moved <= 20 * qreal(clock.elapsed()) / 1000 + 2);
        label.stopMarquee();
    }

    void newTextWhileScrollingStops()
    {
        MarqueeLabel label(120, slowScroll());
        label.setAttributedText(textOf(longText));
        label.startMarqueeIfNeeded();
        QTRY_VERIFY(label.leadingOffset() < -1);
        label.setAttributedText(textOf(longText + QStringLiteral(" again")));
        QVERIFY(!label.isMarqueeing());
        QCOMPARE(label.leadingOffset(), 0.0);
        // Longer than the 50 ms pause, so a step left over from the old text's cycle would have
        // time to show.
        QTest::qWait(60);
        QCOMPARE(label.leadingOffset(), 0.0);
    }

    void fullCycleScrollsOutPausesAndReturns()
    {
        MarqueeLabel::Timing fast;
        fast.pointsPerSecond = 2000;
        fast.pauseMilliseconds = 40;
        MarqueeLabel label(120, fast);
        label.setAttributedText(textOf(longText));
        const qreal overflow = measured(longText) - 120;
        label.startMarqueeIfNeeded();
        // The order of the three waits matters, as each starts from the state the one before it
        // reached: the far end, the start, then a negative offset that only a second round can
        // give.
        QTRY_COMPARE(label.leadingOffset(), -overflow);   // the end of the text in view
        QTRY_COMPARE(label.leadingOffset(), 0.0);   // back at the start
        QTRY_VERIFY(label.leadingOffset() < 0);   // and round again
        QVERIFY(label.isMarqueeing());
        label.stopMarquee();
    }
};

QTEST_MAIN(TestMarqueeLabel)
#include "test_marquee_label.moc"
