// What an explore row says of its running download: the progress line in the size's place, and the
// button's tooltip that follows the download while it is up.

#include "catalogue/ByteFormatter.h"
#include "catalogue/ParsedModel.h"
#include "download/DownloadState.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "views/DownloadProgressText.h"
#include "views/DownloadStateButton.h"
#include "views/ExploreRowView.h"
#include "views/MarqueeLabel.h"

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

namespace {

constexpr int rowWidth = 360;
constexpr int sizeColumn = 50;
constexpr qint64 total = 4'200'000;

// 9 % of 4.2 MB at 355 KB/s: 3 822 000 bytes left, 10.8 s.
const DownloadState running = DownloadState::downloading(0.0936, 393'000, total, 355'000);

}   // namespace

class TestDownloadProgress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void progressText_data()
    {
        QTest::addColumn<DownloadState>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds left") << running << "9% · 355 KB/s · 11 s left";
        QTest::newRow("minutes left, rounded up")
            << DownloadState::downloading(0.09, 3'780'000, 42'000'000, 355'000) << "9% · 355 KB/s · 2 min left";
        QTest::newRow("hours left") << DownloadState::downloading(0.5, 5'000'000'000, 10'000'000'000, 1'000'000)
                                    << "50% · 1.0 MB/s · 1 h 24 min left";
        QTest::newRow("no speed yet") << DownloadState::downloading(0.0, 0, total, 0) << "0% · 0 B/s";
        QTest::newRow("total unknown") << DownloadState::downloading(0.0, 393'000, 0, 355'000) << "393 KB · 355 KB/s";
        QTest::newRow("connection lost") << DownloadState::downloading(
                                                0.25, 1'050'000, total, 0,
                                                QStringLiteral("Connection lost — retrying in 4 s"))
                                         << "25% · Connection lost — retrying in 4 s";
        QTest::newRow("paused") << DownloadState::paused(0.4, 1'680'000, total) << "Paused · 40%";
        QTest::newRow("queued") << DownloadState::queued() << "";
        QTest::newRow("completed") << DownloadState::completed() << "";
        QTest::newRow("failed") << DownloadState::failed(QStringLiteral("x")) << "";
    }
    void progressText()
    {
        QFETCH(DownloadState, state);
        QFETCH(QString, text);
        QCOMPARE(downloadProgressText(state), text);
    }

    // While the download runs the size column says how it goes, wide enough to read and clear of the
    // title and the button, in the secondary colour; the type makes room; the size comes back after.
    void rowShowsProgressInPlaceOfItsSize()
    {
        const ParsedModel model(QStringLiteral("acme"), QStringLiteral("Plover-1B-GGUF"), QString(),
                                Source::huggingFace, QStringList{QStringLiteral("gguf")});
        ExploreRowView row(model, total, rowWidth, sizeColumn, DownloadState::notStarted());
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // Wherever the pointer was, it is not over the row.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&row, &leave);
        QVERIFY(!row.isHovered());
        AttributedLabel* size = row.findChild<AttributedLabel*>(QStringLiteral("sizeField"));
        AttributedLabel* type = row.findChild<AttributedLabel*>(QStringLiteral("typeField"));
        auto* title = row.findChild<MarqueeLabel*>(QStringLiteral("titleLabel"));
        auto* button = row.findChild<DownloadStateButton*>(QStringLiteral("downloadButton"));
        QVERIFY(size && type && title && button);
        const QRect sizeBefore = size->geometry();
        QCOMPARE(size->attributedText().plainText(), byteFormatter(total));

        row.applyState(running);
        QCOMPARE(size->attributedText().plainText(), QStringLiteral("9% · 355 KB/s · 11 s left"));
        QVERIFY(size->isVisibleTo(&row));
        QVERIFY(!type->isVisibleTo(&row));
        // The whole line fits: its field is as wide as the text, and ends where the size column ends.
        QVERIFY2(size->width() >= size->sizeHint().width(), qPrintable(QString::number(size->width())));
        QCOMPARE(size->geometry().right(), sizeBefore.right());
        QVERIFY(size->geometry().left() > title->geometry().right());
        QVERIFY(size->geometry().right() < button->geometry().left());
        QVERIFY(title->width() > 0);
        QCOMPARE(size->attributedText().runs().at(0).color, Colors::secondaryLabel());

        row.applyState(DownloadState::completed());
        QCOMPARE(size->attributedText().plainText(), byteFormatter(total));
        QCOMPARE(size->geometry(), sizeBefore);
        QVERIFY(type->isVisibleTo(&row));
    }

    // A tooltip that is up when the download moves on shows the new numbers, not the ones it opened with.
    void shownTooltipFollowsTheDownload()
    {
        DownloadStateButton button;
        button.resize(16, 16);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        button.applyState(running);
        const QPoint centre = button.rect().center();
        QHelpEvent help(QEvent::ToolTip, centre, button.mapToGlobal(centre));
        QApplication::sendEvent(&button, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), DownloadStateButton::tooltipText(running));

        const DownloadState later = DownloadState::downloading(0.5, 2'100'000, total, 420'000);
        button.applyState(later);
        QCOMPARE(QToolTip::text(), DownloadStateButton::tooltipText(later));
        QVERIFY(QToolTip::isVisible());

        // Once the pointer has left, a new state puts up no tooltip.
        QToolTip::hideText();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        QTRY_VERIFY(!QToolTip::isVisible());
        button.applyState(running);
        QVERIFY(!QToolTip::isVisible());
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestDownloadProgress test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_download_progress.moc"
