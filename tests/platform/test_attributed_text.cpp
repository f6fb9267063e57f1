/*
 * Compares what AttributedText claims to measure with the pixels it really draws. A test builds a
 * text, usually through sample, lets render paint it on a transparent image and asks inkExtent how
 * far the ink reaches. The canvas is normally larger than the measured text or the target
 * rectangle, so that overrun becomes visible instead of being cut off by the image. Small pixel
 * tolerances absorb antialiasing, rounding and the blank margins of glyphs. The last tests check
 * the fonts that these measurements rest on.
 */
#include "platform/AttributedLabel.h"
#include "platform/AttributedText.h"
#include "platform/Fonts.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <optional>

namespace {

// Horizontal extent [left, right) of every pixel with any ink, or nothing for a blank image.
std::optional<std::pair<int, int>> inkExtent(const QImage& image)
{
    // Both start outside the image, so the first inked pixel sets both, and right stays negative
    // only when no pixel has ink.
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Reading pixels as QRgb needs a 32-bit ARGB format, which the images made in these tests
        // have. Premultiplication does not matter here, since only alpha is looked at.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) > 0) {
                left = qMin(left, x);
                // The end is exclusive: ink in column 9 gives 10, which can be compared directly
                // with a width.
                right = qMax(right, x + 1);
            }
        }
    }
    if (right < 0)
        return std::nullopt;
    return std::make_pair(left, right);
}

// Canvas and rectangle are passed separately so that a test can leave room beside the rectangle
// and catch ink that leaves it.
QImage render(const AttributedText& text, const QSize& canvas, const QRectF& rect, Qt::Alignment alignment,
              AttributedText::ElideMode mode)
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and leftover alpha would count as ink.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    text.draw(painter, rect, alignment, mode);
    // Painting has to be finished before the image is handed out.
    painter.end();
    return image;
}

// An unknown name falls through all branches and gives an empty text, so a mistyped row shows up
// as a width of zero.
AttributedText sample(const QString& which)
{
    AttributedText text;
    if (which == QLatin1String("single")) {
        text.append(QStringLiteral("Corvid 8B Instruct"), Fonts::system(13, QFont::Medium), Qt::black);
    } else if (which == QLatin1String("mixed")) {
        text.append(QStringLiteral("[Llama]"), Fonts::monospaced(11, QFont::Medium), Qt::darkGray);
        // The separator brings neither a font nor a colour of its own, so measuring and drawing
        // must also agree for a run left at defaults.
        text.append(TextRun{QStringLiteral("  "), {}, {}, 0, true});
        text.append(QStringLiteral("Corvid 8B"), Fonts::system(13, QFont::Medium), Qt::black);
    } else if (which == QLatin1String("kerned")) {
        // Only the first run has letter spacing. It must not carry over into the next one, or the
        // drawn text would outgrow its measured width.
        text.append(QStringLiteral("LM STUDIO"), Fonts::system(10, QFont::DemiBold), Qt::gray, 0.7);
        text.append(QStringLiteral("   ·   12"), Fonts::system(10), Qt::lightGray);
    } else if (which == QLatin1String("wide kerning")) {
        text.append(QStringLiteral("WWW MMM"), Fonts::system(12, QFont::Bold), Qt::black, 4);
    }
    return text;
}

}   // namespace

class TestAttributedText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void drawnInkStaysWithinMeasuredWidth_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("one run") << QStringLiteral("single");
        QTest::newRow("runs of different fonts with a plain run") << QStringLiteral("mixed");
        QTest::newRow("kerned run then plain-coloured run") << QStringLiteral("kerned");
        QTest::newRow("large kerning") << QStringLiteral("wide kerning");
    }

    void drawnInkStaysWithinMeasuredWidth()
    {
        QFETCH(QString, which);
        const AttributedText text = sample(which);
        const qreal width = text.width();
        QVERIFY(width > 0);
        // Room to spare on the right: anything drawn past the measured width would show there.
        const QImage image =
            render(text, QSize(int(width) + 60, int(text.height()) + 4), QRectF(0, 0, width + 60, text.height() + 4),
                   Qt::AlignLeft | Qt::AlignVCenter, AttributedText::ElideMode::clip);
        const auto ink = inkExtent(image);
        // The extent is empty for a blank image, so this has to pass before ink is dereferenced.
        QVERIFY(ink);
        // The measured width is rounded up to whole pixels, and one more is allowed for the soft
        // edge of the last glyph.
        QVERIFY2(ink->second <= std::ceil(width) + 1,
                 qPrintable(QStringLiteral("ink to %1, measured %2").arg(ink->second).arg(width)));
        // And the measurement is not padded: the last glyph's ink is near the measured end
        // (trailing letter spacing is part of the advance).
        const qreal trailing = text.runs().back().kerning;
        // Ink may end early by the last run's spacing plus 4 pixels. For "wide kerning" that is 4
        // + 4, so 8 pixels before the measured end; for "kerned" the last run has no spacing and
        // only 4 remain.
        QVERIFY2(ink->second >= width - trailing - 4,
                 qPrintable(QStringLiteral("ink to %1, measured %2").arg(ink->second).arg(width)));
    }

    // Each run is measured alone and added up, so a run's width must not depend on its neighbours,
    // and the total must not be rounded separately.
    void widthIsSumOfRuns()
    {
        const AttributedText mixed = sample(QStringLiteral("mixed"));
        qreal sum = 0;
        for (const TextRun& run : mixed.runs())
            sum += AttributedText(run).width();
        QCOMPARE(mixed.width(), sum);
        QCOMPARE(mixed.plainText(), QStringLiteral("[Llama]  Corvid 8B"));
    }

    void kerningWidensByLetterSpacingPerCharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("kerning");
        QTest::newRow("title kerning") << QStringLiteral("LM STUDIO") << 0.7;
        QTest::newRow("caption kerning") << QStringLiteral("Total") << 0.3;
        QTest::newRow("large") << QStringLiteral("HUGGING FACE") << 3.0;
    }

    void kerningWidensByLetterSpacingPerCharacter()
    {
        QFETCH(QString, text);
        QFETCH(qreal, kerning);
        const QFont font = Fonts::system(10, QFont::DemiBold);
        // The two texts differ in kerning only, so the glyph widths cancel out when one is
        // subtracted from the other.
        const AttributedText plain(TextRun{text, font, Qt::black, 0, false});
        const AttributedText kerned(TextRun{text, font, Qt::black, kerning, false});
        // Spacing follows every character, the last included: "LM STUDIO" has 9 characters, so 0.7
        // adds 6.3 to the width.
        const qreal expected = kerning * text.size();
        QVERIFY2(std::abs(kerned.width() - plain.width() - expected) <= 1.0,
                 qPrintable(QStringLiteral("%1 vs %2 + %3").arg(kerned.width()).arg(plain.width()).arg(expected)));
        // Drawing agrees: the kerned ink reaches further right by about the same amount.
        const QSize canvas(int(kerned.width()) + 40, int(kerned.height()) + 2);
        // Both texts are drawn left-aligned in the same rectangle, sized for the wider one, so the
        // difference of their right edges is the growth alone.
        const QRectF rect(0, 0, canvas.width(), canvas.height());
        const auto plainInk = inkExtent(render(plain, canvas, rect, Qt::AlignLeft, AttributedText::ElideMode::clip));
        const auto kernedInk = inkExtent(render(kerned, canvas, rect, Qt::AlignLeft, AttributedText::ElideMode::clip));
        QVERIFY(plainInk && kernedInk);
        const qreal drawnGrowth = kernedInk->second - plainInk->second;
        // "HUGGING FACE" has 12 characters: at 3.0 the measured width grows by 36 but the ink only
        // by 33.
        const qreal innerSpacing = kerning * (text.size() - 1);   // the last spacing follows the last glyph
        QVERIFY2(std::abs(drawnGrowth - innerSpacing) <= 2.0, qPrintable(QString::number(drawnGrowth)));
    }

    void narrowRectangle_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("truncate tail") << int(AttributedText::ElideMode::truncateTail);
        QTest::newRow("clip") << int(AttributedText::ElideMode::clip);
    }

    void narrowRectangle()
    {
        QFETCH(int, mode);
        const AttributedText text = sample(QStringLiteral("mixed"));
        // Rounded down to a whole number so that the rectangle ends on a pixel boundary and not
        // inside a column.
        const qreal limit = std::floor(text.width() / 2);
        const QImage image =
            render(text, QSize(int(text.width()) + 40, int(text.height()) + 2), QRectF(0, 0, limit, text.height() + 2),
                   Qt::AlignLeft, static_cast<AttributedText::ElideMode>(mode));
        const auto ink = inkExtent(image);
        QVERIFY(ink);
        // Clipping and eliding share this rule: neither may paint beyond the rectangle, although
        // the canvas has room for the whole text.
        QVERIFY2(ink->second <= limit + 1, qPrintable(QString::number(ink->second)));
        QVERIFY(ink->second >= limit / 2);   // still shows the head of the text
    }

    void elidingDiffersFromClipping()
    {
        // The ellipsis is drawn: the two modes must not give the same picture.
        const AttributedText text = sample(QStringLiteral("single"));
        const QSize canvas(int(text.width()) + 10, int(text.height()) + 2);
        // The rectangle must be narrower than the text. If the text fitted, nothing would be
        // elided and both modes could rightly give the same picture.
        const QRectF rect(0, 0, std::floor(text.width() * 0.6), canvas.height());
        QVERIFY(render(text, canvas, rect, Qt::AlignLeft, AttributedText::ElideMode::truncateTail) !=
                render(text, canvas, rect, Qt::AlignLeft, AttributedText::ElideMode::clip));
    }

    void alignmentPlacesTheLine_data()
    {
        QTest::addColumn<int>("alignment");
        QTest::addColumn<qreal>("expectedRight");   // as a fraction of the spare room
        QTest::newRow("left") << int(Qt::AlignLeft) << 0.0;
        QTest::newRow("centre") << int(Qt::AlignHCenter) << 0.5;
        QTest::newRow("right") << int(Qt::AlignRight) << 1.0;
    }

    void alignmentPlacesTheLine()
    {
        QFETCH(int, alignment);
        QFETCH(qreal, expectedRight);
        const AttributedText text = sample(QStringLiteral("single"));
        const qreal spare = 100;
        // Rounding up guarantees at least the spare 100 pixels, so nothing is elided and only the
        // alignment moves the text.
        const QSize canvas(int(std::ceil(text.width() + spare)), int(text.height()) + 2);
        const auto ink = inkExtent(render(text, canvas, QRectF(0, 0, canvas.width(), canvas.height()),
                                          Qt::Alignment(alignment), AttributedText::ElideMode::truncateTail));
        QVERIFY(ink);
        // The right end of the ink moves with the spare room: the text width plus 0, 50 or 100
        // pixels for left, centre and right.
        const qreal expected = text.width() + spare * expectedRight;
        QVERIFY2(std::abs(ink->second - expected) <= 3, qPrintable(QString::number(ink->second)));
    }

    void emptyText()
    {
        AttributedText text;
        QVERIFY(text.isEmpty());
        // The comparison of floating-point values is relative, so against 0.0 it accepts exactly
        // zero and no small remainder.
        QCOMPARE(text.width(), 0.0);
        QCOMPARE(text.height(), 0.0);
        // Appending an empty string must not make the text count as non-empty, even though a font
        // and a colour come with it.
        text.append(QString(), Fonts::system(13), Qt::black);
        QVERIFY(text.isEmpty());
        // Even in the mode that can draw an ellipsis, an empty text leaves the image blank.
        QVERIFY(!inkExtent(
            render(text, QSize(20, 20), QRectF(0, 0, 20, 20), Qt::AlignLeft, AttributedText::ElideMode::truncateTail)));
    }

    void labelSizeHintIsTheMeasurement()
    {
        const AttributedText text = sample(QStringLiteral("kerned"));
        AttributedLabel label;
        label.setAttributedText(text);
        // Both sides are rounded up, since a size hint cut down to whole pixels would be too small
        // for the last fraction of a glyph.
        QCOMPARE(label.sizeHint(), QSize(int(std::ceil(text.width())), int(std::ceil(text.height()))));

        // What the label paints stays within its measured size.
        label.resize(label.sizeHint() + QSize(30, 0));
        // Left alignment puts the 30 extra pixels to the right of the text, where an overrun would
        // show.
        label.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QImage shot(label.size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        // The default flags would also fill the background, and then the ink would span the whole
        // label whatever the text does.
        label.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);   // no window background
        const auto ink = inkExtent(shot);
        QVERIFY(ink);
        QVERIFY(ink->second <= label.sizeHint().width() + 1);
    }

    void fontSizesAreLogicalPixels_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<int>("weight");
        QTest::newRow("title 13 medium") << 13.0 << int(QFont::Medium);
        QTest::newRow("header 10 semibold") << 10.0 << int(QFont::DemiBold);
        QTest::newRow("fractional 10.5") << 10.5 << int(QFont::Normal);
    }

    void fontSizesAreLogicalPixels()
    {
        QFETCH(qreal, size);
        QFETCH(int, weight);
        for (const QFont& font : {Fonts::system(size, QFont::Weight(weight)), Fonts::monospaced(size),
                                  Fonts::monospacedDigits(size, QFont::Weight(weight))}) {
            // QFontInfo describes the font that was actually matched, not the one requested. Its
            // pixel size is a whole number, so 10.5 may come back as 10 or 11, and the half pixel
            // of tolerance covers both.
            QVERIFY2(std::abs(QFontInfo(font).pixelSize() - size) <= 0.5,
                     qPrintable(QStringLiteral("%1 px").arg(QFontInfo(font).pixelSize())));
        }
        // QFont returns the requested weight here, so this holds even if the installed font lacks
        // that weight.
        QCOMPARE(Fonts::system(size, QFont::Weight(weight)).weight(), QFont::Weight(weight));
        // A 13-point title fits a 26-pixel row with room to spare.
        QVERIFY(QFontMetricsF(Fonts::system(13, QFont::Medium)).height() < 20);
    }

    void monospacedDigitsHaveOneWidth()
    {
        const QFontMetricsF metrics(Fonts::monospacedDigits(11));
        // Zero is the reference for the other nine digits. With equal widths a number can change
        // its digits without shifting the text after it.
        const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
        for (char digit = '1'; digit <= '9'; ++digit)
            QCOMPARE(metrics.horizontalAdvance(QLatin1Char(digit)), zero);
        const QFontMetricsF fixed(Fonts::monospaced(11));
        // The narrowest and the widest letters make a good pair: they have equal advances only
        // when the font really is fixed-pitch.
        QCOMPARE(fixed.horizontalAdvance(QLatin1Char('i')), fixed.horizontalAdvance(QLatin1Char('W')));
    }
};

// Needs the full QApplication, because AttributedLabel is a widget and fonts need a GUI
// application.
QTEST_MAIN(TestAttributedText)
#include "test_attributed_text.moc"
