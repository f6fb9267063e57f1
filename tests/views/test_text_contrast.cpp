// Text that carries information must be readable: each secondary and tertiary text of the rows, drawn
// as the panel draws it in a light and in a dark palette, reaches 4.5:1 against the panel's background.

#include "catalogue/ParsedModel.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "views/MarqueeLabel.h"
#include "views/ModelMenuItemView.h"
#include "views/SectionHeaderView.h"
#include "views/TotalRowView.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QTest>

#include <functional>
#include <memory>

namespace {

constexpr int rowWidth = 400;

// Qt's own light palette (what the app gets on a desktop without a theme), and a dark one with the
// window and text colours of common dark desktop themes.
QPalette namedPalette(const QString& name)
{
    QPalette palette = QApplication::style()->standardPalette();
    if (name == QLatin1String("dark")) {
        palette.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xec));
        palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xec));
        palette.setColor(QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
    }
    return palette;
}

// The row drawn over the panel's background, and the strongest contrast any pixel of `field` has
// against that background: the full colour of the text's strokes.
qreal strongestContrast(QWidget* row, QWidget* field)
{
    // Shown away from the pointer: a row under it would draw its highlight instead.
    QCursor::setPos(0, 0);
    row->move(200, 200);
    row->show();
    QCoreApplication::processEvents();
    const QColor background = Colors::panelBackground();
    QImage image(row->size(), QImage::Format_RGB32);
    image.fill(background);
    row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect area(field->mapTo(row, QPoint(0, 0)), field->size());
    qreal strongest = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            strongest = qMax(strongest, Colors::contrast(image.pixelColor(x, y), background));
    }
    return strongest;
}

ParsedModel model(const QString& repo)
{
    return ParsedModel(QStringLiteral("acme"), repo, QStringLiteral("/models/acme/x"), Source::lmStudio);
}

using Render = std::function<qreal()>;

}   // namespace

Q_DECLARE_METATYPE(Render)

class TestTextContrast : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QApplication::setPalette(QApplication::style()->standardPalette()); }

    void informationTextIsReadable_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<Render>("render");
        const QList<std::pair<const char*, Render>> roles = {
            {"model size",
             [] {
                 ModelMenuItemView row(model(QStringLiteral("Corvid-8B")), 4'340'000'000, false, rowWidth, 60);
                 return strongestContrast(&row, row.sizeField());
             }},
            {"model format",
             [] {
                 ModelMenuItemView row(model(QStringLiteral("Corvid-8B-Q4_K_M-GGUF")), 1000, false, rowWidth, 60);
                 return strongestContrast(&row, row.typeField());
             }},
            {"model format, GGUF alone",
             // Right-aligned at whatever fraction of a pixel its width ends on: its stems must still
             // land on whole pixels.
             [] {
                 ModelMenuItemView row(model(QStringLiteral("Corvid-8B")), 1000, false, rowWidth, 60);
                 row.showTypeColumn(TypeColumn{QStringLiteral("GGUF"), false});
                 return strongestContrast(&row, row.typeField());
             }},
            {"family tag",
             // No display name: the title is the bracketed tag alone.
             [] {
                 ModelMenuItemView row(model(QStringLiteral("GGUF")), 1000, false, rowWidth, 60);
                 return strongestContrast(&row, row.titleLabel());
             }},
            {"section count",
             // No title: the header's text is the separator and the count alone.
             [] {
                 SectionHeaderView header(QString(), 12, QString(), rowWidth, SortIconButton::SortState::inactive,
                                          DateSortButton::SortState::inactive, true);
                 return strongestContrast(&header, header.titleField());
             }},
            {"total",
             [] {
                 TotalRowView total(12'400'000'000, rowWidth);
                 return strongestContrast(&total, total.rightField());
             }},
        };
        for (const char* palette : {"light", "dark"}) {
            for (const auto& [role, render] : roles)
                QTest::addRow("%s, %s", palette, role) << QString::fromLatin1(palette) << render;
        }
    }
    void informationTextIsReadable()
    {
        QFETCH(QString, palette);
        QFETCH(Render, render);
        QApplication::setPalette(namedPalette(palette));
        const qreal contrast = render();
        QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("contrast %1:1").arg(contrast, 0, 'f', 2)));
    }

    void secondaryTextStaysAStepAboveTertiary_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void secondaryTextStaysAStepAboveTertiary()
    {
        QFETCH(QString, palette);
        QApplication::setPalette(namedPalette(palette));
        const QColor background = Colors::panelBackground();
        const qreal label = Colors::contrast(Colors::over(Colors::label(), background), background);
        const qreal secondary = Colors::contrast(Colors::over(Colors::secondaryLabel(), background), background);
        const qreal tertiary = Colors::contrast(Colors::over(Colors::tertiaryLabel(), background), background);
        QVERIFY2(label > secondary && secondary > tertiary + 1 && tertiary >= 4.5,
                 qPrintable(QStringLiteral("%1 / %2 / %3").arg(label).arg(secondary).arg(tertiary)));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestTextContrast test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_text_contrast.moc"
