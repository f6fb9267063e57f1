/*
 * Renders symbols by name and inspects the resulting pixels: size, amount of ink, tint, cut-out
 * glyphs and the progress sweep. There are no reference images; the checks use thresholds and
 * chosen points, so small drawing changes pass while missing, solid or wrongly coloured symbols
 * fail. The list of names at the top drives the size test, and the other cases pick single symbols
 * whose shape they depend on.
 */
#include "platform/Symbols.h"

#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <cmath>

namespace {

const QStringList& allSymbols()
{
    // Built once, on the first call. A name added here gets its three size rows without further
    // work.
    static const QStringList names{
        "cube.transparent",
        "trash",
        "folder",
        "clock",
        "arrow.up",
        "arrow.down",
        "arrow.up.arrow.down",
        "chevron.up",
        "chevron.down",
        "arrow.down.circle",
        "arrow.down.circle.fill",
        "arrow.down.circle.dotted",
        "arrow.down.circle.badge.pause",
        "checkmark.circle.fill",
    };
    return names;
}

// Share of the image's pixels with any ink.
qreal coverage(const QImage& image)
{
    // Anything above zero alpha counts as ink, including faint edges. The image must not be empty,
    // because its area is the divisor; the caller checks the pixmap for null first.
    qint64 inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return qreal(inked) / (image.width() * image.height());
}

}   // namespace

class TestSymbols : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everySymbolDrawsAtItsDeviceSize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("ratio");
        // Fourteen names at three sizes give 42 rows. The 1.5 ratio is the one with a fractional
        // result, 15 × 1.5 = 22.5.
        for (const QString& name : allSymbols()) {
            QTest::newRow(qPrintable(name + QStringLiteral(" 14@1x"))) << name << 14.0 << 1.0;
            QTest::newRow(qPrintable(name + QStringLiteral(" 22@2x"))) << name << 22.0 << 2.0;
            QTest::newRow(qPrintable(name + QStringLiteral(" 15@1.5x"))) << name << 15.0 << 1.5;
        }
    }

    void everySymbolDrawsAtItsDeviceSize()
    {
        QFETCH(QString, name);
        QFETCH(qreal, size);
        QFETCH(qreal, ratio);
        QVERIFY(hasSymbol(name));
        const QPixmap pixmap = symbolPixmap(name, size, Qt::black, ratio);
        QVERIFY(!pixmap.isNull());
        // Rounds up so that the symbol is not clipped: 22.5 becomes 23 pixels. The size in
        // device-independent units is then 23 / 1.5, about 15.33, slightly more than the 15 asked
        // for.
        const int device = int(std::ceil(size * ratio));
        QCOMPARE(pixmap.size(), QSize(device, device));
        QCOMPARE(pixmap.devicePixelRatio(), ratio);
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(device / ratio, device / ratio));
        // Drawn, inside its box, and not a solid square: there is ink, and a transparent border row.
        const QImage image = pixmap.toImage();
        const qreal inked = coverage(image);
        // The lower bound catches a blank or nearly blank drawing, the upper one a filled box.
        // Thin chevrons and filled circles both have to fit between them.
        QVERIFY2(inked > 0.05 && inked < 0.85, qPrintable(QString::number(inked)));
        for (int x = 0; x < image.width(); ++x)
            QVERIFY(qAlpha(image.pixel(x, 0)) < 255 || qAlpha(image.pixel(x, image.height() - 1)) < 255);
    }

    void unknownNamesGiveNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("unknown") << QStringLiteral("star.fill");
        QTest::newRow("empty") << QString();
        // Lookup is case-sensitive: "trash" is a known name and "Trash" is not.
        QTest::newRow("case differs") << QStringLiteral("Trash");
    }

    void unknownNamesGiveNothing()
    {
        QFETCH(QString, name);
        QVERIFY(!hasSymbol(name));
        // An unknown name gives a null pixmap and a null icon, so a caller can test for it with
        // isNull and gets no placeholder picture.
        QVERIFY(symbolPixmap(name, 16, Qt::black).isNull());
        QVERIFY(symbolIcon(name, 16, Qt::black).isNull());
    }

    void degenerateSizesGiveNothing()
    {
        // Zero or negative in either the size or the ratio leaves no pixels to draw on, and the
        // answer is the same null pixmap as for an unknown name.
        QVERIFY(symbolPixmap(QStringLiteral("trash"), 0, Qt::black).isNull());
        QVERIFY(symbolPixmap(QStringLiteral("trash"), -4, Qt::black).isNull());
        QVERIFY(symbolPixmap(QStringLiteral("trash"), 16, Qt::black, 0).isNull());
    }

    void variableValueFillsProgress()
    {
        // More progress, more ink in the full tint; 1.0 is the plain symbol.
        const auto strongPixels = [](qreal value) {
            // A ratio of 1 keeps the image at 32 by 32 pixels for each value, so the counts can be
            // compared directly. Alpha above 200 separates the full tint from the fainter part of
            // the ring.
            const QImage image = symbolPixmap(QStringLiteral("arrow.down.circle"), 32, Qt::black, 1, value).toImage();
            int strong = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    strong += qAlpha(image.pixel(x, y)) > 200 ? 1 : 0;
            return strong;
        };
        const int quarter = strongPixels(0.25);
        const int threeQuarters = strongPixels(0.75);
        QVERIFY2(threeQuarters > quarter, qPrintable(QStringLiteral("%1 vs %2").arg(threeQuarters).arg(quarter)));
        QVERIFY(strongPixels(0.0) < quarter);
        // At least as many, not strictly more, since this compares two different ways of drawing:
        // a partial sweep and the plain symbol.
        QVERIFY(strongPixels(1.0) >= threeQuarters);

        // The sweep starts at 12 o'clock and runs clockwise: a quarter covers the upper right of the
        // ring, not the upper left.
        const QImage image = symbolPixmap(QStringLiteral("arrow.down.circle"), 48, Qt::black, 1, 0.25).toImage();
        // y grows downwards, so subtracting 14 moves up. The point lies about 19.8 pixels from the
        // centre at (24, 24), since 14² + 14² = 392.
        const QPoint upperRight(24 + 14, 24 - 14);   // on the ring at 45° past 12 o'clock
        const QPoint upperLeft(24 - 14, 24 - 14);
        QVERIFY(qAlpha(image.pixel(upperRight)) > 200);
        // Below 200 and not zero, because the part not yet reached may still be drawn faintly.
        QVERIFY(qAlpha(image.pixel(upperLeft)) < 200);

        // Other symbols ignore the value.
        QCOMPARE(symbolPixmap(QStringLiteral("trash"), 16, Qt::black, 1, 0.25).toImage(),
                 symbolPixmap(QStringLiteral("trash"), 16, Qt::black, 1, 0.75).toImage());
    }

    void tintColoursEveryPixel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("tint");
        QTest::newRow("orange trash") << QStringLiteral("trash") << QColor(255, 149, 0);
        QTest::newRow("green filled check") << QStringLiteral("checkmark.circle.fill") << QColor(52, 199, 89);
        QTest::newRow("white cube") << QStringLiteral("cube.transparent") << QColor(Qt::white);
        QTest::newRow("blue paused download")
            << QStringLiteral("arrow.down.circle.badge.pause") << QColor(10, 132, 255);
    }

    void tintColoursEveryPixel()
    {
        QFETCH(QString, name);
        QFETCH(QColor, tint);
        // This format stores colours not multiplied by alpha, so a half-transparent pixel still
        // carries the tint itself. The tolerance of 3 covers rounding: at alpha 128 one step of a
        // multiplied channel is worth about two levels.
        const QImage image = symbolPixmap(name, 24, tint).toImage().convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 128)
                    continue;   // edges are blended with transparency: their colour is rounded
                ++opaque;
                QVERIFY2(std::abs(pixel.red() - tint.red()) <= 3 && std::abs(pixel.green() - tint.green()) <= 3 &&
                             std::abs(pixel.blue() - tint.blue()) <= 3,
                         qPrintable(pixel.name()));
            }
        }
        // Without a minimum, an image with no pixel above the alpha limit would skip each
        // comparison and pass.
        QVERIFY(opaque > 10);
    }

    void filledSymbolsCutTheirGlyphOut()
    {
        // The arrow of a filled circle is transparent, so whatever is behind shows through it.
        const QImage image = symbolPixmap(QStringLiteral("arrow.down.circle.fill"), 48, Qt::black).toImage();
        // The coordinates belong to the 48-pixel drawing: (24, 24) is its centre. A change to the
        // size or to the arrow's shape means choosing new points.
        QCOMPARE(qAlpha(image.pixel(24, 24)), 0);   // on the arrow's shaft
        QCOMPARE(qAlpha(image.pixel(14, 30)), 255);   // disc beside the arrow
    }

    void iconHoldsBothRatios()
    {
        const QIcon icon = symbolIcon(QStringLiteral("cube.transparent"), 22, Qt::black);
        QVERIFY(!icon.isNull());
        // Sizes are listed without repeats, so two entries mean two pixmaps of different pixel
        // size behind the one icon.
        QCOMPARE(icon.availableSizes().size(), 2);
    }
};

// Needs the variant with a GUI application, because QPixmap cannot be used without one.
QTEST_MAIN(TestSymbols)
#include "test_symbols.moc"
