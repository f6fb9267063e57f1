// Renders every row view and control inside the real menu panel, and the download choice list, in a
// light and a dark palette, at rest and hovered, to PNG files for looking at. Not a test: run it by hand,
//   QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 render_views OUTPUT_FOLDER
#include "catalogue/ParsedModel.h"
#include "download/DownloadChoices.h"
#include "download/DownloadState.h"
#include "views/AuthorAvatarView.h"
#include "views/DateSortButton.h"
#include "views/DownloadChoiceList.h"
#include "views/DownloadChoiceRow.h"
#include "views/DownloadStateButton.h"
#include "views/ExploreRowView.h"
#include "views/MenuPanel.h"
#include "views/ModelMenuItemView.h"
#include "views/RowStack.h"
#include "views/SearchFieldView.h"
#include "views/SectionHeaderView.h"
#include "views/SeparatorView.h"
#include "views/SortIconButton.h"
#include "views/TabSwitcherView.h"
#include "views/TotalRowView.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <cmath>
#include <vector>

namespace {

QPalette darkPalette()
{
    // Starts from a default palette, so roles not set below keep their default colours. Base is
    // darker than the window colour, which buttons, alternate rows and tooltips share.
    QPalette palette;
    const QColor window(43, 43, 46);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, QColor(236, 236, 236));
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, QColor(236, 236, 236));
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, QColor(236, 236, 236));
    palette.setColor(QPalette::Highlight, QColor(47, 101, 202));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, QColor(236, 236, 236));
    palette.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    return palette;
}

// Sends the enter event straight to the widget, so no real pointer is needed on the offscreen
// platform. It is handled before the call returns. The widget hovered before gets no leave event
// from here.
void hover(QWidget* widget)
{
    QEnterEvent enter(QPointF(4, 4), widget->mapToGlobal(QPointF(4, 4)), widget->mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(widget, &enter);
}

void sendLeave(QWidget* widget)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}

int sizeColumn(const std::vector<qint64>& sizes)
{
    qreal widest = 0;
    for (qint64 bytes : sizes)
        widest = qMax(widest, ModelMenuItemView::sizeText(bytes, false).width());
    // Rounded up so that a fractional width still fits: 61.2 becomes 62. An empty list gives 0.
    return int(std::ceil(widest));
}

// Builds a fresh menu for one theme and one pointer state, so nothing from an earlier picture
// carries over. The widgets take the application palette, which the caller must set first.
void render(const QString& folder, const QString& theme, bool hovered)
{
    const int width = 470;
    MenuPanel menu;
    QList<QWidget*> rows;
    // Indexes 0 to 2 belong to the three LM Studio rows and 3 to the Hugging Face row; the 0 shows
    // how a row without a size looks.
    const std::vector<qint64> sizes{4'340'000'000, 812'000'000, 0, 15'200'000'000};
    // As the menu does: one column wide enough for every size text, explore rows included.
    const int column = sizeColumn({4'340'000'000, 812'000'000, 15'200'000'000, 16'060'000'000, 13'800'000'000});

    menu.setFrameViews(new TabSwitcherView(Tab::local, width), new SearchFieldView(width), width);
    // Kept in a variable because its date button is hovered further down.
    auto* header = new SectionHeaderView(QStringLiteral("LM Studio"), 3, QStringLiteral("/tmp"), width,
                                         SortIconButton::SortState::desc, DateSortButton::SortState::inactive, true);
    rows.append(header);
    const ParsedModel loaded(QStringLiteral("acme"), QStringLiteral("Corvid-8B-Instruct-GGUF"), QStringLiteral("/m/a"),
                             Source::lmStudio);
    // Long enough to overflow the row, beside a very short name in the next model, to show both
    // extremes.
    const ParsedModel longName(QStringLiteral("bigorg"),
                               QStringLiteral("Wren-70B-Instruct-Extended-Context-Reasoning-Preview-v2-Q4_K_M-GGUF"),
                               QStringLiteral("/m/b"), Source::lmStudio);
    const ParsedModel plain(QStringLiteral("someone"), QStringLiteral("tiny"), QStringLiteral("/m/c"),
                            Source::lmStudio);
    auto* first = new ModelMenuItemView(loaded, sizes[0], true, width, column);
    auto* second = new ModelMenuItemView(longName, sizes[1], false, width, column);
    auto* third = new ModelMenuItemView(plain, sizes[2], false, width, column);
    // Weights the hub cache keeps too.
    first->showCopiesElsewhere({{Source::huggingFace, QStringLiteral("/h/blobs/ab12")}});
    rows.append(first);
    rows.append(second);
    rows.append(third);
    rows.append(new SectionHeaderView(QStringLiteral("Hugging Face"), 1, QStringLiteral("/tmp"), width,
                                      SortIconButton::SortState::inactive, DateSortButton::SortState::asc, false));
    const ParsedModel hub(QStringLiteral("finch-labs"), QStringLiteral("Finch-3B-MLX-4bit"), QStringLiteral("/h"),
                          Source::huggingFace);
    auto* hubRow = new ModelMenuItemView(hub, sizes[3], false, width, column);
    hubRow->showCopiesElsewhere({{Source::lmStudio, QStringLiteral("/m/a/corvid.gguf")}});
    rows.append(hubRow);
    // The sum is 4.34 + 0.812 + 15.2 = 20.352 billion bytes; sizes[2] is left out because it is 0.
    // The second argument of updateTotal is the first row's size alone.
    auto* total = new TotalRowView(sizes[0] + sizes[1] + sizes[3], width);
    total->updateTotal(sizes[0] + sizes[1] + sizes[3], sizes[0]);
    rows.append(total);
    rows.append(new SeparatorView(width));

    struct ExploreCase {
        QString publisher;
        QString repo;
        std::optional<qint64> size;
        DownloadState state;
    };
    // One row per download state, with an unknown size and an empty publisher mixed in. The
    // fractions agree with the byte counts: 1,835,400,000 of 4,370,000,000 is 0.42, and
    // 9,660,000,000 of 13,800,000,000 is 0.7. The order matters, since rows are hovered and image
    // files numbered by index.
    const std::vector<ExploreCase> explore{
        {QStringLiteral("acme"), QStringLiteral("Corvid-8B-Instruct"), 16'060'000'000, DownloadState::notStarted()},
        {QStringLiteral("mistral"), QStringLiteral("Heron-7B-v0.3-GGUF"), 4'370'000'000,
         DownloadState::downloading(0.42, 1'835'400'000, 4'370'000'000, 2'500'000)},
        {QStringLiteral("zeta"), QStringLiteral("Kestrel-1.5B-Chat"), std::nullopt, DownloadState::queued()},
        {QStringLiteral("9lives"), QStringLiteral("Owl-13B-Q8_0-GGUF"), 13'800'000'000,
         DownloadState::paused(0.7, 9'660'000'000, 13'800'000'000)},
        {QString(), QStringLiteral("legacy-model"), 500'000'000, DownloadState::failed(QStringLiteral("Offline"))},
        {QStringLiteral("finch-labs"), QStringLiteral("Finch-3B-MLX-4bit"), 1'900'000'000, DownloadState::completed()},
    };
    // Holds the same widgets as rows, in the order of the cases, so they can be reached by index
    // later.
    std::vector<ExploreRowView*> exploreRows;
    for (const auto& item : explore) {
        const ParsedModel model(item.publisher, item.repo, QString(), Source::huggingFace);
        auto* row = new ExploreRowView(model, item.size, width, column, item.state);
        rows.append(row);
        exploreRows.push_back(row);
    }
    auto* stack = new RowStack(width);
    stack->appendRows(rows);
    menu.setContent(stack);
    menu.popup(QRect(), QPoint(0, 0));
    // Clicks, timed changes and pictures need a window that is really shown. If it does not appear
    // in time, this menu yields no images and the program goes on with the next one.
    if (!QTest::qWaitForWindowExposed(&menu))
        return;
    if (!hovered) {
        // The copy feedback of a row the pointer has left.
        QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(100, 10));
        // Sent after the click, so that the picture shows the feedback without the pointer on the
        // row.
        sendLeave(third);
        // qWait keeps the event loop running, so timers and repaints proceed during the pause; a
        // plain sleep would freeze them.
        QTest::qWait(400);
    }
    if (hovered) {
        hover(second);
        hover(header->dateButton());
        hover(exploreRows[1]);
        hover(first);   // takes the hover from the explore row: only one row highlighted
        QTest::qWait(900);   // the trash slides in and the long title has scrolled a little
        // The long-named row is entered last, so it is the most recently hovered one when the
        // picture is taken, and the longer wait gives its title time to move on.
        hover(second);
        QTest::qWait(1500);
    }
    // Gives names such as "menu-dark-rest.png", so the four menu pictures do not overwrite one
    // another.
    const QString name = QStringLiteral("%1/menu-%2-%3.png").arg(folder, theme, hovered ? "hovered" : "rest");
    menu.grab().save(name);

    // The same explore row hovered in each download state, one image per state for a close look.
    if (hovered) {
        for (std::size_t i = 0; i < exploreRows.size(); ++i) {
            hover(exploreRows[i]);
            // Handles what is already queued without waiting, so a slow animation may be caught
            // near its start.
            QCoreApplication::processEvents();
            // Grabs the row alone, not the menu. The number is the position in the list of cases:
            // 0 is not started, 1 downloading, 5 completed.
            exploreRows[i]->grab().save(QStringLiteral("%1/explore-%2-hovered-%3.png").arg(folder, theme).arg(i));
        }
    }
    menu.close();
}

// The list a download button opens for a GGUF repository with a vision projector: the default row
// highlighted as it opens, then the pointer on an LM Studio row.
void renderChoices(const QString& folder, const QString& theme)
{
    // Builds a listing entry from a path and a size, leaving the two optional fields empty.
    const auto file = [](const char* path, qint64 size) {
        return HFRepoFiles::File{QString::fromLatin1(path), size, std::nullopt, std::nullopt};
    };
    // Besides the four quantised model files there are a README and a projector file, so the
    // choices are worked out from a mixed listing.
    const DownloadChoices choices(
        {file("README.md", 4'000), file("Finch-VL-7B-IQ3_M.gguf", 3'570'000'000),
         file("Finch-VL-7B-Q4_K_M.gguf", 4'680'000'000), file("Finch-VL-7B-Q6_K.gguf", 6'250'000'000),
         file("Finch-VL-7B-Q8_0.gguf", 8'100'000'000), file("mmproj-Finch-VL-7B-f16.gguf", 1'350'000'000)});
    auto* list = new DownloadChoiceList(choices.choices(), choices.defaultIndex());
    // A 16 by 16 rectangle stands for the button the list opens from.
    list->popup(QRect(QPoint(40, 40), QSize(16, 16)));
    if (!QTest::qWaitForWindowExposed(list))
        return;
    list->grab().save(QStringLiteral("%1/choices-%2.png").arg(folder, theme));
    // Index 5 is the sixth row, so the files above must produce at least six; changing them may
    // call for another index here.
    hover(list->rows().at(5));
    QCoreApplication::processEvents();
    list->grab().save(QStringLiteral("%1/choices-%2-hovered.png").arg(folder, theme));
    list->close();
}

}   // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A fixed style makes the pictures independent of the desktop's own, and it must be set before
    // its standard palette is read below.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Creates missing parent folders as well, and an existing folder is fine.
    QDir().mkpath(folder);
    const QPalette light = QApplication::style()->standardPalette();
    for (const auto& [theme, palette] :
         {std::pair{QStringLiteral("light"), light}, std::pair{QStringLiteral("dark"), darkPalette()}}) {
        // Set before the widgets of this theme are built. Each theme then yields up to ten images:
        // two menus, six explore rows and two choice lists.
        QApplication::setPalette(palette);
        render(folder, theme, false);
        render(folder, theme, true);
        renderChoices(folder, theme);
    }
    return 0;
}
