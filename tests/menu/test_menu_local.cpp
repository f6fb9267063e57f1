// The menu's frame and its Local tab, driven through the real menu offscreen against fixture stores.

#include "MenuTestSupport.h"
#include "support/FixtureHome.h"
#include "support/HoverEvents.h"
#include "support/ShownAlerts.h"

#include "catalogue/StoreWatcher.h"
#include "support/TestHttpServer.h"

#include "catalogue/ByteFormatter.h"
#include "catalogue/ModelKey.h"
#include "menustate/SearchMatching.h"
#include "views/CommandRowView.h"
#include "views/DateSortButton.h"
#include "views/MarqueeLabel.h"
#include "views/PulsingDotView.h"
#include "views/SearchFieldView.h"
#include "views/SectionHeaderView.h"
#include "views/SortIconButton.h"
#include "views/SymbolButton.h"
#include "views/TabSwitcherView.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace menutest;

namespace {

FixtureHome* fixture = nullptr;

SectionHeaderView* header(MenuPanel* menu, const QString& name)
{
    for (SectionHeaderView* view : viewsIn<SectionHeaderView>(menu)) {
        if (view->objectName() == name)
            return view;
    }
    return nullptr;
}

// Four LM Studio models whose name, size and date orders all differ (folders are dated by creation,
// so the creation order is the date order), and two hub repositories.
// What is wrong with how a shown model row draws its texts: its title (which holds `name`) and its size
// must be visible, non-empty and inside the row. Empty when nothing is.
QString rowTextsFault(ModelMenuItemView* row, const QString& name)
{
    if (!row->isVisible())
        return QStringLiteral("row hidden: ") + describe(row);
    const auto* title = row->findChild<MarqueeLabel*>(QStringLiteral("titleLabel"));
    const auto* size = row->findChild<AttributedLabel*>(QStringLiteral("sizeField"));
    if (!title || !size || !title->isVisible() || !size->isVisible())
        return QStringLiteral("texts not shown: ") + describe(row);
    if (!title->attributedText().plainText().contains(name) || size->attributedText().plainText().isEmpty())
        return QStringLiteral("wrong texts: ") + describe(row);
    for (const QWidget* child : {static_cast<const QWidget*>(title), static_cast<const QWidget*>(size)}) {
        if (!row->rect().contains(child->geometry()) || child->width() <= 0)
            return QStringLiteral("text outside the row: ") + describe(row);
    }
    return {};
}

void addSortFixture()
{
    // File systems stamp new folders from the kernel's coarse clock, which ticks every 4–10 ms: 25 ms
    // between the folders keep their dates apart.
    fixture->addLMStudioModel("acme", "Delta-7B", {{"model.bin", 3000}});
    QTest::qSleep(25);
    fixture->addLMStudioModel("acme", "Alpha-7B", {{"model.bin", 1000}});
    QTest::qSleep(25);
    fixture->addLMStudioModel("acme", "Charlie-7B", {{"model.bin", 2000}});
    QTest::qSleep(25);
    fixture->addLMStudioModel("acme", "Bravo-7B", {{"model.bin", 4000}});
    fixture->addHubRepo("meta/Llama-3-8B-GGUF", {{"llama.Q4_K_M.gguf", "b1", 5000}});
    fixture->addHubRepo("acme/Corvid-2B", {{"model.safetensors", "b2", 6000}});
}

// One model in each of LM Studio and the hub cache, and three in Ollama's store: two tags of llama3.2
// sharing their weights, and a model pulled from the hub.
void addOllamaFixture()
{
    fixture->addLMStudioModel("acme", "Alpha-7B", {{"model.bin", 1000}});
    fixture->addHubRepo("meta/Llama-3-8B-GGUF", {{"llama.Q4_K_M.gguf", "b1", 5000}});
    const QString weights = FixtureHome::ollamaWeights();
    const QString shared(64, QLatin1Char('a'));
    fixture->addOllamaModel("registry.ollama.ai", "library", "llama3.2", "latest", {{weights, shared, 2000}});
    fixture->addOllamaModel("registry.ollama.ai", "library", "llama3.2", "3b", {{weights, shared, 2000}});
    fixture->addOllamaModel("hf.co", "acme", "Corvid-8B-GGUF", "Q8_0",
                            {{weights, QString(64, QLatin1Char('b')), 4000}});
}

QString sortStates(SectionHeaderView* view)
{
    static const char* names[] = {"inactive", "asc", "desc"};
    return QString::fromLatin1(names[int(view->sizeButton()->sortState())]) + QLatin1Char('/') +
           QString::fromLatin1(names[int(view->dateButton()->sortState())]);
}

// Counts the paint events of a set of widgets and their children.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(const QList<QWidget*>& widgets)
    {
        for (QWidget* widget : widgets) {
            widget->installEventFilter(this);
            for (QWidget* child : widget->findChildren<QWidget*>())
                child->installEventFilter(this);
        }
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Stands in for the desktop's file browser: records the folders it is asked to open.
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    QStringList paths;
public Q_SLOTS:
    void open(const QUrl& url) { paths.append(url.toLocalFile()); }
};

}   // namespace

class TestMenuLocal : public QObject {
    Q_OBJECT
    // Where each visible content row is drawn, in the stack, after the panel has laid itself out.
    static QList<QRect> visibleGeometries(MenuPanel* menu)
    {
        QCoreApplication::processEvents();
        QList<QRect> out;
        for (QWidget* row : contentRows(menu)) {
            if (!row->isHidden())
                out.append(QRect(row->mapTo(menu->content(), QPoint(0, 0)), row->size()));
        }
        return out;
    }

private Q_SLOTS:
    void init()
    {
        fixture->clearStores();
        controller = std::make_unique<MenuController>(downloads, catalogue);
    }
    void cleanup()
    {
        if (controller)
            closeMenu(controller->menu());
        controller.reset();
    }

    void emptyStores()
    {
        MenuPanel* menu = controller->menu();
        QVERIFY(contentRows(menu).isEmpty());
        QVERIFY(openMenu(menu, catalogue));
        QCOMPARE(describeMenu(menu),
                 (QStringList{"tabSwitcher", "searchField", "-", "lmStudioHeader", "info:No models", "-",
                              "huggingFaceHeader", "info:No models", "-", "totalRow", "(hidden)info:No results found",
                              "-", "Start at login", "Quit Larkspan"}));
        QCOMPARE(rowWidth(menu), 340);   // 240 + 14 + 40 + 14 = 308, raised to the minimum
        QCOMPARE(shownTotal(menu), QStringLiteral("—"));
        // The panel lays every row out at the measured width, the frame and the quit row included.
        QCOMPARE(layoutFault(menu, 340), QString());
        for (QWidget* view : {static_cast<QWidget*>(menu->tabSwitcher()), static_cast<QWidget*>(menu->searchField())})
            QCOMPARE(view->width(), 340);
        // The command rows span the panel, the scroll bar's room included, which is kept even when
        // nothing scrolls.
        QCOMPARE(menu->quitRow()->width(), menu->width() - 2);
        QVERIFY(menu->quitRow()->width() > 340);
        for (SectionHeaderView* view : viewsIn<SectionHeaderView>(menu)) {
            QVERIFY(view->sizeButton()->isHidden());
            QVERIFY(view->dateButton()->isHidden());
        }
    }

    void sortButtonsNeedTwoModels_data()
    {
        QTest::addColumn<int>("lmCount");
        QTest::addColumn<int>("hfCount");
        QTest::newRow("one and none") << 1 << 0;
        QTest::newRow("two and one") << 2 << 1;
        QTest::newRow("none and three") << 0 << 3;
    }
    void sortButtonsNeedTwoModels()
    {
        QFETCH(int, lmCount);
        QFETCH(int, hfCount);
        for (int i = 0; i < lmCount; ++i)
            fixture->addLMStudioModel("acme", QStringLiteral("Model-%1B").arg(i + 1), {{"model.gguf", 100}});
        for (int i = 0; i < hfCount; ++i)
            fixture->addHubRepo(QStringLiteral("meta/Repo-%1B").arg(i + 1), {{"model.gguf", "blob", 100}});
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        const QList<std::pair<QString, int>> sections{{"lmStudioHeader", lmCount}, {"huggingFaceHeader", hfCount}};
        for (const auto& [name, count] : sections) {
            SectionHeaderView* view = header(menu, name);
            QVERIFY(view);
            QCOMPARE(view->sizeButton()->isHidden(), count < 2);
            QCOMPARE(view->dateButton()->isHidden(), count < 2);
        }
        QCOMPARE(visibleRows(menu).size(), lmCount + hfCount);
    }

    void longNamesStopGrowingTheRow()
    {
        // Without a type label and with sizes under the minimum column, the row is the capped name
        // column (280 + 40) + 14 + 40 + 14 and the trash button's 20, however long the names are.
        fixture->addLMStudioModel("acme", QStringLiteral("Verbose-") + QString(120, QLatin1Char('x')));
        fixture->addLMStudioModel("acme", QStringLiteral("Verbose-") + QString(240, QLatin1Char('y')));
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QCOMPARE(rowWidth(menu), 408);
        const QList<ModelMenuItemView*> rows = viewsIn<ModelMenuItemView>(menu);
        QCOMPARE(rows.size(), 2);
        for (ModelMenuItemView* row : rows) {
            QCOMPARE(row->width(), 408);
            QVERIFY(row->titleLabel()->width() <= 280);
        }
        QVERIFY(menu->width() <= 580 + 20);
    }

    void rowWidthFollowsTheWidestTexts()
    {
        // A typed model widens the row by its type column; widths never leave 340…580.
        fixture->addLMStudioModel("acme", QStringLiteral("Verbose-") + QString(60, QLatin1Char('x')));
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        const int plain = rowWidth(menu);
        QCOMPARE(plain, 408.0);
        closeMenu(menu);
        fixture->addLMStudioModel("acme", "Tiny-1B-Q4_K_M-GGUF", {{"tiny.Q4_K_M.gguf", 4'340'000'000}});
        QVERIFY(openMenu(menu, catalogue));
        const int width = rowWidth(menu);
        QVERIFY(width > plain);
        QVERIFY(width >= 340 && width <= 580);
        // "4.34 GB" is wider than the 34 points that fit the minimum column; every row has the column.
        const QList<ModelMenuItemView*> rows = viewsIn<ModelMenuItemView>(menu);
        QVERIFY(rows.first()->sizeField()->width() > 40);
        for (ModelMenuItemView* row : rows)
            QCOMPARE(row->sizeField()->width(), rows.first()->sizeField()->width());
        QCOMPARE(layoutFault(menu, width), QString());
    }

    void hoveredNamesThatFitAreNotCut_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("dot hidden") << false;
        QTest::newRow("dot shown") << true;
    }
    void hoveredNamesThatFitAreNotCut()
    {
        // The widest name sets the name column; under the pointer the trash button slides into the room
        // kept for it. Every name that fits at rest still shows whole and still.
        QFETCH(bool, loaded);
        fixture->addLMStudioModel("acme", "Kestrel-Reasoning-Instruct-Q4_K_M-GGUF",
                                  {{"kestrel.Q4_K_M.gguf", 4'340'000'000}});
        fixture->addLMStudioModel("acme", "Llm-003-Instruct-Q8_0-GGUF", {{"llm.Q8_0.gguf", 1'100'000'000}});
        TestHttpServer lmStudio;
        QVERIFY(lmStudio.listen(1234));
        lmStudio.routeJson("/v1/models", loaded ? R"({"data":[{"id":"acme/kestrel-reasoning-instruct-q4_k_m-gguf"},
                                                     {"id":"acme/llm-003-instruct-q8_0-gguf"}]})"
                                                : R"({"data":[]})");
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QVERIFY2(rowWidth(menu) > 340 && rowWidth(menu) < 580, "the names must set the row's width");
        const QList<ModelMenuItemView*> rows = viewsIn<ModelMenuItemView>(menu);
        QCOMPARE(rows.size(), 2);
        for (ModelMenuItemView* row : rows) {
            MarqueeLabel* title = row->titleLabel();
            QVERIFY(title->textWidth() < ModelMenuItemView::titleMaxWidth);
            row->showHover();
            QTRY_VERIFY(row->isTrashRevealed());
            QCOMPARE(row->sizeField()->geometry().right() + 1, row->width() - 34);   // room for the trash
            QCOMPARE(row->findChild<PulsingDotView*>(QStringLiteral("dotView"))->isVisibleTo(row), loaded);
            const QString what = title->attributedText().plainText();
            QVERIFY2(title->width() >= title->textWidth(), qPrintable(what));
            QVERIFY2(!title->isMarqueeing(), qPrintable(what));
            // The dot's slot, shown or not, and the gap before the type column stay clear.
            QVERIFY2(title->geometry().right() + 1 + 8 + 8 + 10 <= row->typeField()->geometry().left(),
                     qPrintable(what));
            endHover(row);
        }
    }

    void loadedWhateverTheCase_data()
    {
        QTest::addColumn<QByteArray>("reportedID");
        QTest::newRow("lower case") << QByteArray("acme/corvid-8b-gguf");
        QTest::newRow("upper case") << QByteArray("ACME/CORVID-8B-GGUF");
        QTest::newRow("as on disk") << QByteArray("Acme/Corvid-8B-GGUF");
    }
    void loadedWhateverTheCase()
    {
        QFETCH(QByteArray, reportedID);
        TestHttpServer lmStudio;
        QVERIFY(lmStudio.listen(1234));
        lmStudio.routeJson("/v1/models", R"({"data":[{"id":")" + reportedID + R"("}]})");
        fixture->addLMStudioModel("Acme", "Corvid-8B-GGUF", {{"corvid.gguf", 10}});
        fixture->addLMStudioModel("Acme", "Other-1B", {{"other.gguf", 10}});
        fixture->addHubRepo("Acme/Corvid-8B-GGUF", {{"corvid.gguf", "blob", 10}});
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QStringList loaded;
        for (ModelMenuItemView* row : viewsIn<ModelMenuItemView>(menu)) {
            if (!row->findChild<QWidget*>(QStringLiteral("dotView"))->isHidden())
                loaded.append((row->model().source() == Source::lmStudio ? "lm:" : "hf:") + row->model().repo());
        }
        QCOMPARE(loaded, QStringList{"lm:Corvid-8B-GGUF"});
    }

    void sortClicks_data()
    {
        QTest::addColumn<QString>("clicks");   // s = size button, d = date button of the LM Studio header
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("buttons");
        const QString none;
        QTest::newRow("name order at first")
            << "" << none << QStringList{"acme/Alpha-7B", "acme/Bravo-7B", "acme/Charlie-7B", "acme/Delta-7B"}
            << "inactive/inactive";
        QTest::newRow("size: smallest first")
            << "s" << none << QStringList{"acme/Alpha-7B", "acme/Charlie-7B", "acme/Delta-7B", "acme/Bravo-7B"}
            << "asc/inactive";
        QTest::newRow("size twice: largest first")
            << "ss" << none << QStringList{"acme/Bravo-7B", "acme/Delta-7B", "acme/Charlie-7B", "acme/Alpha-7B"}
            << "desc/inactive";
        QTest::newRow("size thrice: smallest again")
            << "sss" << none << QStringList{"acme/Alpha-7B", "acme/Charlie-7B", "acme/Delta-7B", "acme/Bravo-7B"}
            << "asc/inactive";
        QTest::newRow("date: oldest first")
            << "d" << none << QStringList{"acme/Delta-7B", "acme/Alpha-7B", "acme/Charlie-7B", "acme/Bravo-7B"}
            << "inactive/asc";
        QTest::newRow("date twice: newest first")
            << "dd" << none << QStringList{"acme/Bravo-7B", "acme/Charlie-7B", "acme/Alpha-7B", "acme/Delta-7B"}
            << "inactive/desc";
        QTest::newRow("size after newest: smallest first")
            << "dds" << none << QStringList{"acme/Alpha-7B", "acme/Charlie-7B", "acme/Delta-7B", "acme/Bravo-7B"}
            << "asc/inactive";
        QTest::newRow("date after largest: oldest first")
            << "ssd" << none << QStringList{"acme/Delta-7B", "acme/Alpha-7B", "acme/Charlie-7B", "acme/Bravo-7B"}
            << "inactive/asc";
        QTest::newRow("filter survives a size click")
            << "ss"
            << "ha" << QStringList{"acme/Charlie-7B", "acme/Alpha-7B"} << "desc/inactive";
        QTest::newRow("filter survives a date click")
            << "d"
            << "ha" << QStringList{"acme/Alpha-7B", "acme/Charlie-7B"} << "inactive/asc";
    }
    void sortClicks()
    {
        QFETCH(QString, clicks);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QFETCH(QString, buttons);
        addSortFixture();
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        if (!query.isEmpty())
            searchLine(menu)->setText(query);
        for (const QChar click : clicks) {
            SectionHeaderView* lm = header(menu, "lmStudioHeader");
            QVERIFY(lm);
            if (click == QLatin1Char('s'))
                QTest::mouseClick(lm->sizeButton(), Qt::LeftButton);
            else
                QTest::mouseClick(lm->dateButton(), Qt::LeftButton, {}, lm->dateButton()->rect().center());
        }
        QStringList lmRows;
        for (const QString& row : visibleRows(menu)) {
            if (row.startsWith(QLatin1String("acme/")) && row != QLatin1String("acme/Corvid-2B"))
                lmRows.append(row);
        }
        QCOMPARE(lmRows, expected);
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
        QCOMPARE(sortStates(header(menu, "lmStudioHeader")), buttons);
        // The other section keeps its order, its mode and its buttons.
        QCOMPARE(sortStates(header(menu, "huggingFaceHeader")), QStringLiteral("inactive/inactive"));
        if (query.isEmpty())
            QCOMPARE(shownTotal(menu), byteFormatter(21000));
        else
            QCOMPARE(shownTotal(menu), byteFormatter(3000));

        // The mode outlives the menu: the next opening builds the section the same way.
        closeMenu(menu);
        QVERIFY(openMenu(menu, catalogue));
        QCOMPARE(sortStates(header(menu, "lmStudioHeader")), buttons);
    }

    void searchChrome_data()
    {
        QTest::addColumn<QString>("before");   // typed first, then replaced by query
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<qint64>("total");
        const QStringList all{"lmStudioHeader",
                              "row:acme/Alpha-7B",
                              "row:acme/Bravo-7B",
                              "row:acme/Charlie-7B",
                              "row:acme/Delta-7B",
                              "-",
                              "huggingFaceHeader",
                              "row:acme/Corvid-2B",
                              "row:meta/Llama-3-8B-GGUF",
                              "-",
                              "totalRow"};
        QTest::newRow("no query") << ""
                                  << "" << all << qint64(21000);
        QTest::newRow("blanks only") << ""
                                     << "   " << all << qint64(21000);
        QTest::newRow("cleared") << "zzz"
                                 << "" << all << qint64(21000);
        QTest::newRow("nothing matches") << ""
                                         << "zzz" << QStringList{"info:No results found"} << qint64(-1);
        QTest::newRow("only hub rows") << ""
                                       << "acme/corv"
                                       << QStringList{"huggingFaceHeader", "row:acme/Corvid-2B", "-", "totalRow"}
                                       << qint64(6000);
        QTest::newRow("only LM Studio rows")
            << ""
            << "alpha" << QStringList{"lmStudioHeader", "row:acme/Alpha-7B", "-", "totalRow"} << qint64(1000);
        QTest::newRow("both sections") << ""
                                       << "acme"
                                       << QStringList{"lmStudioHeader",
                                                      "row:acme/Alpha-7B",
                                                      "row:acme/Bravo-7B",
                                                      "row:acme/Charlie-7B",
                                                      "row:acme/Delta-7B",
                                                      "-",
                                                      "huggingFaceHeader",
                                                      "row:acme/Corvid-2B",
                                                      "-",
                                                      "totalRow"}
                                       << qint64(16000);
        QTest::newRow("two words, extra spaces")
            << ""
            << "   Llama    GGUF  " << QStringList{"huggingFaceHeader", "row:meta/Llama-3-8B-GGUF", "-", "totalRow"}
            << qint64(5000);
        QTest::newRow("second word missing") << ""
                                             << "llama 70b" << QStringList{"info:No results found"} << qint64(-1);
    }
    void searchChrome()
    {
        QFETCH(QString, before);
        QFETCH(QString, query);
        QFETCH(QStringList, visible);
        QFETCH(qint64, total);
        addSortFixture();
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QLineEdit* field = searchLine(menu);
        if (!before.isEmpty())
            field->setText(before);
        field->setText(query);
        QCOMPARE(describeContent(menu, true), visible);
        // What is drawn is what the filter answers: every model row is on screen exactly when it
        // matches, and the shown rows stack without overlapping.
        for (ModelMenuItemView* row : viewsIn<ModelMenuItemView>(menu))
            QCOMPARE(row->isVisibleTo(menu), matchesTokens(searchTokens(query), searchTexts(row->model())));
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
        // Hidden chrome keeps its last total: a query that matches nothing leaves it alone.
        QCOMPARE(shownTotal(menu), byteFormatter(total < 0 ? 21000 : total));
        // Headers count the whole section whatever the filter.
        QVERIFY(header(menu, "lmStudioHeader")->titleField()->attributedText().plainText().contains(QLatin1Char('4')));

        // The search text is kept, and the next opening shows the same filtered content.
        closeMenu(menu);
        QVERIFY(openMenu(menu, catalogue));
        QCOMPARE(searchLine(menu)->text(), query);
        QCOMPARE(describeContent(menu, true), visible);
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
    }

    void headerCountsWhatTheFilterShows_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("lmTitle");
        QTest::addColumn<QString>("hfTitle");   // empty: the header is hidden
        QTest::newRow("no filter") << ""
                                   << "LM STUDIO   ·   4"
                                   << "HUGGING FACE   ·   2";
        QTest::newRow("one of each") << "acme/c"
                                     << "LM STUDIO   ·   1 of 4"
                                     << "HUGGING FACE   ·   1 of 2";
        QTest::newRow("all of one section") << "7b"
                                            << "LM STUDIO   ·   4"
                                            << "";
        QTest::newRow("nothing") << "zzz"
                                 << ""
                                 << "";
    }
    void headerCountsWhatTheFilterShows()
    {
        QFETCH(QString, query);
        QFETCH(QString, lmTitle);
        QFETCH(QString, hfTitle);
        addSortFixture();
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        searchLine(menu)->setText(query);
        for (const auto& [name, expected] :
             {std::pair{"lmStudioHeader", lmTitle}, std::pair{"huggingFaceHeader", hfTitle}}) {
            SectionHeaderView* view = header(menu, name);
            QCOMPARE(view->isVisibleTo(menu), !expected.isEmpty());
            if (expected.isEmpty())
                continue;
            QCOMPARE(view->titleField()->attributedText().plainText(), expected);
            // The whole text fits its label, inside the header and left of the sort buttons.
            const QRect title = view->titleField()->geometry();
            QVERIFY(title.width() >= qCeil(view->titleField()->attributedText().width()));
            QVERIFY(title.right() < view->sizeButton()->geometry().left());
        }
        // Clearing the filter brings the full counts back.
        searchLine(menu)->setText(QString());
        QCOMPARE(header(menu, "lmStudioHeader")->titleField()->attributedText().plainText(),
                 QStringLiteral("LM STUDIO   ·   4"));
    }

    void clickingATitleFoldsItsSection()
    {
        // Folded, a section is its header alone: the next section and the total move up under it, the
        // total still counts the folded models, a filter still counts its matches, and the fold is
        // remembered by the next run.
        addSortFixture();
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        SectionHeaderView* lm = header(menu, "lmStudioHeader");
        const int hubTop = header(menu, "huggingFaceHeader")->mapTo(menu, QPoint(0, 0)).y();
        QTest::mouseClick(lm, Qt::LeftButton, {}, QPoint(lm->titleField()->geometry().center()));
        QVERIFY(menu->isVisible());
        QVERIFY(lm->isCollapsed());
        QCOMPARE(describeContent(menu, true),
                 (QStringList{"lmStudioHeader", "-", "huggingFaceHeader", "row:acme/Corvid-2B",
                              "row:meta/Llama-3-8B-GGUF", "-", "totalRow"}));
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
        QCOMPARE(header(menu, "huggingFaceHeader")->mapTo(menu, QPoint(0, 0)).y(),
                 hubTop - 4 * ModelMenuItemView::rowHeight);
        QCOMPARE(shownTotal(menu), byteFormatter(21000));
        searchLine(menu)->setText(QStringLiteral("alpha"));
        QCOMPARE(describeContent(menu, true), (QStringList{"lmStudioHeader", "-", "totalRow"}));
        QCOMPARE(lm->titleField()->attributedText().plainText(), QStringLiteral("LM STUDIO   ·   1 of 4"));
        searchLine(menu)->setText(QString());

        // The next run (a new controller) starts folded; a second click unfolds.
        closeMenu(menu);
        controller = std::make_unique<MenuController>(downloads, catalogue);
        menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        lm = header(menu, "lmStudioHeader");
        QVERIFY(lm->isCollapsed());
        QVERIFY(viewsIn<ModelMenuItemView>(menu).at(0)->isHidden());
        QTest::mouseClick(lm, Qt::LeftButton, {}, QPoint(lm->titleField()->geometry().center()));
        QVERIFY(!lm->isCollapsed());
        QCOMPARE(visibleRows(menu).size(), 6);
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
    }

    void typingGoesIntoTheSearchField()
    {
        addSortFixture();
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QLineEdit* field = searchLine(menu);
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(menu->windowHandle(), Qt::Key_B);
        QTest::keyClick(menu->windowHandle(), Qt::Key_R);
        QCOMPARE(field->text(), QStringLiteral("br"));
        QCOMPARE(visibleRows(menu), QStringList{"acme/Bravo-7B"});
    }

    // An opening shows the rows the panel has at once and asks for a refresh, which changes them in
    // place: a second update request of the same opening does nothing, and a model added while the
    // panel was closed joins the rows that were there.
    void openingShowsTheRowsAtOnceAndRefreshesThem()
    {
        addSortFixture();
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QVERIFY(menu->isVisible());
        QPointer<ModelMenuItemView> row = viewsIn<ModelMenuItemView>(menu).first();
        Q_EMIT menu->aboutToShow();
        QTest::qWait(0);
        QVERIFY(row);
        QVERIFY(viewsIn<ModelMenuItemView>(menu).contains(row.data()));
        closeMenu(menu);
        QVERIFY(!menu->isVisible());
        // A size whose text is no wider than the others': the widths stay.
        fixture->addLMStudioModel("acme", "Echo-7B", {{"model.bin", 2500}});
        QVERIFY(openMenu(menu, catalogue));
        QTRY_VERIFY(visibleRows(menu).contains(QStringLiteral("acme/Echo-7B")));
        QVERIFY(row);
        QVERIFY(viewsIn<ModelMenuItemView>(menu).contains(row.data()));
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
    }

    // While this app fetches a hub repository, its Local row shows what is on disk as the partial file
    // grows (no folder changes for the watcher to see), and so does the total; a size sort follows it,
    // and a size text wider than the column widens every row's.
    void aDownloadingRowShowsItsSizeOnDisk()
    {
        fixture->addLMStudioModel("acme", "Wren-2B-GGUF", {{"wren.Q4_0.gguf", 2'000'000}});
        fixture->addHubRepo("acme/Kite-1B-GGUF", {{"kite.Q4_0.gguf", "k4", 2'000'000}});
        const qint64 kite = 2'000'040;   // and refs/main
        const QString repo = fixture->addHubRepo("acme/Plover-1B-GGUF", {{"plover.Q4_K_M.gguf", "b4", 400}}, false);
        const QString partial = repo + QStringLiteral("/blobs/b8.larkspan.incomplete");
        QVERIFY(FixtureHome::writeSparseFile(partial, 1'500'000));
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTRY_COMPARE(viewsIn<ModelMenuItemView>(menu).size(), 3);
        const auto plover = [menu]() -> ModelMenuItemView* {
            for (ModelMenuItemView* row : viewsIn<ModelMenuItemView>(menu)) {
                if (row->model().repo() == QStringLiteral("Plover-1B-GGUF"))
                    return row;
            }
            return nullptr;
        };
        const auto sizeOf = [](ModelMenuItemView* row) {
            return row ? row->sizeField()->attributedText().plainText() : QString();
        };
        QCOMPARE(sizeOf(plover()), byteFormatter(1'500'400));
        catalogue.setFetching("acme/Plover-1B-GGUF", true);
        QTRY_COMPARE(plover()->typeField()->attributedText().plainText(), QStringLiteral("downloading"));
        // Largest first: Kite, then Plover, until Plover grows past it.
        SectionHeaderView* hub = header(menu, "huggingFaceHeader");
        QTest::mouseClick(hub->sizeButton(), Qt::LeftButton);
        QTest::mouseClick(header(menu, "huggingFaceHeader")->sizeButton(), Qt::LeftButton);
        QCOMPARE(sortStates(header(menu, "huggingFaceHeader")), QStringLiteral("desc/inactive"));
        const auto ploverFirst = [menu, &plover] {
            for (ModelMenuItemView* row : viewsIn<ModelMenuItemView>(menu)) {
                if (row->model().source() == Source::huggingFace && row != plover())
                    return plover()->mapTo(menu, QPoint()).y() < row->mapTo(menu, QPoint()).y();
            }
            return false;
        };
        QTRY_VERIFY(!ploverFirst());
        const auto grow = [&partial](qint64 size) {
            QFile file(partial);
            return file.open(QIODevice::ReadWrite) && file.resize(size);
        };
        QVERIFY(grow(2'750'000));
        QTRY_COMPARE_WITH_TIMEOUT(sizeOf(plover()), byteFormatter(2'750'400), 4 * Catalogue::fetchMeasureIntervalMs);
        QCOMPARE(shownTotal(menu), byteFormatter(2'000'000 + kite + 2'750'400));
        QTRY_VERIFY(ploverFirst());
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());

        // A text wider than the size column measures the rows again.
        const int narrow = plover()->sizeField()->width();
        QVERIFY(grow(123'456'789));
        QTRY_COMPARE_WITH_TIMEOUT(sizeOf(plover()), byteFormatter(123'457'189), 4 * Catalogue::fetchMeasureIntervalMs);
        QVERIFY(plover()->sizeField()->width() >= narrow);
        QVERIFY(plover()->sizeField()->width() >= plover()->sizeField()->sizeHint().width());
        QCOMPARE(shownTotal(menu), byteFormatter(2'000'000 + kite + 123'457'189));
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
        catalogue.setFetching("acme/Plover-1B-GGUF", false);
    }

    // An LM Studio row names the quantisations its GGUF files tell, as hub rows do, and a search finds
    // the row by what its type column shows.
    void lmStudioRowsShowTheirQuantisations()
    {
        fixture->addLMStudioModel("acme", "Corvid-8B-GGUF",
                                  {{"corvid-8b.Q8_0.gguf", 3000}, {"corvid-8b.Q4_K_M.gguf", 2000}});
        fixture->addLMStudioModel("acme", "Wren-2B-GGUF", {{"wren.gguf", 1000}});
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTRY_COMPARE(viewsIn<ModelMenuItemView>(menu).size(), 2);
        QStringList types;
        for (ModelMenuItemView* row : viewsIn<ModelMenuItemView>(menu)) {
            QVERIFY(row->typeField()->isVisible());
            types.append(row->model().repo() + ": " + row->typeField()->attributedText().plainText());
        }
        types.sort();
        QCOMPARE(types, (QStringList{"Corvid-8B-GGUF: GGUF Q4_K_M, Q8_0", "Wren-2B-GGUF: GGUF"}));
        searchLine(menu)->setText(QStringLiteral("q4_k_m"));
        QTRY_COMPARE(visibleRows(menu), QStringList{"acme/Corvid-8B-GGUF"});
        closeMenu(menu);
    }

    // The same weights in the hub cache and in Ollama's store (named by one digest): both rows say where
    // else they are (the hub copy by its snapshot file, as people know it), and the total says how much
    // is kept twice, under a filter too as long as it shows both copies.
    void weightsKeptTwiceAreNoted_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("bothShown");
        QTest::newRow("no filter") << QString() << true;
        QTest::newRow("a filter that shows both copies") << QStringLiteral("wren") << true;
        QTest::newRow("a filter that shows the hub copy only") << QStringLiteral("reasoning") << false;
    }
    void weightsKeptTwiceAreNoted()
    {
        QFETCH(QString, query);
        QFETCH(bool, bothShown);
        const qint64 big = qint64(70) * 1024 * 1024;
        const QString digest(64, QLatin1Char('d'));
        // A name long enough to set the row's width: the note must not take its room.
        const QString repo = fixture->addHubRepo("acme/Wren-Reasoning-Instruct-7B-GGUF", {{"wren.gguf", digest, big}});
        fixture->addOllamaModel("registry.ollama.ai", "library", "wren", "7b",
                                {{FixtureHome::ollamaWeights(), digest, big}});
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTRY_COMPARE(viewsIn<ModelMenuItemView>(menu).size(), 2);
        QStringList notes;
        QStringList tips;
        for (ModelMenuItemView* row : viewsIn<ModelMenuItemView>(menu)) {
            auto* note = row->findChild<AttributedLabel*>(QStringLiteral("copiesNote"));
            QVERIFY(note && note->isVisible());
            QVERIFY(note->geometry().right() < row->typeField()->geometry().left());
            QVERIFY2(row->titleLabel()->width() >= row->titleLabel()->textWidth(),
                     qPrintable(row->titleLabel()->attributedText().plainText()));
            QVERIFY(row->titleLabel()->geometry().right() + 8 + 8 + 10 <= note->geometry().left());
            notes.append(note->attributedText().plainText());
            tips.append(note->toolTip());
        }
        notes.sort();
        QCOMPARE(notes, (QStringList{"also in HF", "also in Ollama"}));
        tips.sort();
        QCOMPARE(tips, (QStringList{"Hugging Face: " + repo + "/snapshots/" + FixtureHome::defaultSha() + "/wren.gguf",
                                    "Ollama: " + fixture->ollamaModels() + "/blobs/sha256-" + digest}));
        const qint64 total = catalogue.snapshot().totalBytes;
        const QString keptTwice = " of which " + byteFormatter(big) + " kept twice";
        QCOMPARE(shownTotal(menu), byteFormatter(total) + keptTwice);
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
        searchLine(menu)->setText(query);
        QCOMPARE(catalogue.snapshot().hfEntries.size(), 1);
        const qint64 hubBytes = catalogue.snapshot().hfEntries.first().bytes;
        if (bothShown)
            QTRY_COMPARE(shownTotal(menu), byteFormatter(total) + keptTwice);
        else
            QTRY_COMPARE(shownTotal(menu), byteFormatter(hubBytes));
        searchLine(menu)->clear();
        QTRY_COMPARE(shownTotal(menu), byteFormatter(total) + keptTwice);
        closeMenu(menu);
    }

    // Before the first scan has ended the Local tab says so, and the rows take its place once it has.
    void firstOpeningReadsTheModels()
    {
        addSortFixture();
        Catalogue unread;
        MenuController first(downloads, unread);
        MenuPanel* menu = first.menu();
        // What the click shows, before the scan the opening started can have ended.
        menu->popup(QRect(), QPoint(10, 10));
        QCOMPARE(describeContent(menu, true), QStringList{"info:Reading your models…"});
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTRY_COMPARE(visibleRows(menu).size(), 6);
        QCOMPARE(describeContent(menu, true).value(0), QStringLiteral("lmStudioHeader"));
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
        closeMenu(menu);
    }

    // Model folders created, renamed and deleted by another program while the panel is open show in
    // place (how soon is bench_rebuild's to measure; the waits here only stop a hung test): the other rows stay the
    // same widgets, the hovered row keeps its highlight, the search keeps filtering, and the header and the total
    // follow.
    void openPanelFollowsTheDisk()
    {
        addSortFixture();
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        const int width = rowWidth(menu);
        QPointer<ModelMenuItemView> hovered = viewsIn<ModelMenuItemView>(menu).value(1);
        sendEnter(hovered);
        QVERIFY(hovered->isRowHovered());
        searchLine(menu)->setText(QStringLiteral("7b"));
        const QStringList before = visibleRows(menu);
        const QString lm = fixture->lmStudioModels();

        const QString golf = fixture->addLMStudioModel("acme", "Golf-7B", {{"model.bin", 3000}});
        fixture->addLMStudioModel("acme", "Other-1B", {{"model.bin", 2000}});   // filtered out
        QTRY_VERIFY_WITH_TIMEOUT(visibleRows(menu).contains(QStringLiteral("acme/Golf-7B")), 15000);
        // Five of the six models match the filter, and the header says so.
        QTRY_COMPARE(viewsIn<SectionHeaderView>(menu).value(0)->titleField()->attributedText().plainText(),
                     QStringLiteral("LM STUDIO   ·   5 of 6"));
        QVERIFY(!visibleRows(menu).contains(QStringLiteral("acme/Other-1B")));
        QVERIFY(hovered && hovered->isRowHovered());
        QCOMPARE(searchLine(menu)->text(), QStringLiteral("7b"));
        QCOMPARE(layoutFault(menu, width), QString());

        QVERIFY(QDir().rename(golf, lm + QStringLiteral("/acme/Hotel-7B")));
        QTRY_VERIFY_WITH_TIMEOUT(visibleRows(menu).contains(QStringLiteral("acme/Hotel-7B")), 15000);
        QVERIFY(!visibleRows(menu).contains(QStringLiteral("acme/Golf-7B")));

        QVERIFY(QDir(lm + QStringLiteral("/acme/Hotel-7B")).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(!visibleRows(menu).contains(QStringLiteral("acme/Hotel-7B")), 15000);
        QCOMPARE(visibleRows(menu), before);
        QVERIFY(hovered && hovered->isRowHovered());
        searchLine(menu)->clear();
        QCOMPARE(shownTotal(menu), byteFormatter(catalogue.snapshot().totalBytes));
        QCOMPARE(layoutFault(menu, width), QString());
    }

    // A refresh that finds the stores as they were leaves every row alone: the same widgets, not even
    // repainted.
    void unchangedRefreshTouchesNoRow()
    {
        addSortFixture();
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QTest::qWait(2 * StoreWatcher::defaultQuietMs);
        QTRY_VERIFY(!catalogue.isRefreshing());
        const QList<QWidget*> rows = contentRows(menu);
        QList<QPointer<QWidget>> kept(rows.cbegin(), rows.cend());
        PaintCounter paints(rows);
        QSignalSpy refreshes(&catalogue, &Catalogue::refreshed);
        catalogue.refresh();
        QTRY_COMPARE(refreshes.count(), 1);
        QTest::qWait(50);
        QCOMPARE(contentRows(menu), rows);
        for (const QPointer<QWidget>& row : kept)
            QVERIFY(row);
        QCOMPARE(paints.count, 0);
    }

    void tallMenuScrollsAndStaysOnScreen()
    {
        for (int i = 0; i < 300; ++i)
            fixture->addLMStudioModel("acme", QStringLiteral("Model-%1-7B").arg(i, 3, 10, QLatin1Char('0')));
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QCOMPARE(visibleRows(menu).size(), 300);
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
        // One column that scrolls, not rows spread over several columns.
        QVERIFY2(menu->width() < 2 * rowWidth(menu), qPrintable(QString::number(menu->width())));
        // The frame and the quit row stay inside the panel; the content scrolls to its last row.
        const QRect inside = menu->rect();
        for (QWidget* fixed : {static_cast<QWidget*>(menu->searchField()), static_cast<QWidget*>(menu->quitRow())})
            QVERIFY(inside.contains(QRect(fixed->mapTo(menu, QPoint(0, 0)), fixed->size())));
        auto* scroller = menu->findChild<QScrollArea*>();
        QVERIFY(scroller->verticalScrollBar()->isVisible());
        QWidget* total = viewsIn<TotalRowView>(menu).value(0);
        QVERIFY(!scroller->viewport()->rect().contains(total->mapTo(scroller->viewport(), QPoint(0, 0))));
        // The rows shown at the opening draw their name and size in their places.
        QList<ModelMenuItemView*> modelRows;
        for (QWidget* row : contentRows(menu)) {
            if (auto* model = qobject_cast<ModelMenuItemView*>(row))
                modelRows.append(model);
        }
        QCOMPARE(modelRows.size(), 300);
        QCOMPARE(rowTextsFault(modelRows.first(), QStringLiteral("000")), QString());
        scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
        const QRect totalInViewport(total->mapTo(scroller->viewport(), QPoint(0, 0)), total->size());
        QVERIFY(scroller->viewport()->rect().contains(totalInViewport));
        // A row scrolled into sight for the first time draws its name and size in their places.
        QCOMPARE(rowTextsFault(modelRows.last(), QStringLiteral("299")), QString());
        // The rows scrolled far out of sight are bare widgets again: only the rows of pages near the
        // viewport hold labels, so scrolling the whole list leaves no more behind than is in sight.
        // (A row that keeps the hover keeps its labels: the pointer left where an earlier test put it
        // may rest on one.)
        endHover(currentHoveredRow());
        QTest::qWait(300);   // its trash button slides out
        scroller->verticalScrollBar()->setValue(0);
        scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
        const auto dressed = [](const ModelMenuItemView* row) {
            return row->findChild<QWidget*>(QStringLiteral("titleLabel"), Qt::FindDirectChildrenOnly) != nullptr;
        };
        const auto outOfSightDressed = [&] {
            return std::count_if(modelRows.cbegin(), modelRows.cend(), [&](const ModelMenuItemView* row) {
                return !row->parentWidget()->isVisible() && dressed(row);
            });
        };
        QVERIFY(std::any_of(modelRows.cbegin(), modelRows.cend(),
                            [](const ModelMenuItemView* row) { return !row->parentWidget()->isVisible(); }));
        QTRY_COMPARE(outOfSightDressed(), 0);
    }

    // Hundreds of new models are shown a part per turn of the event loop; whatever happens meanwhile (a
    // keystroke, the panel opening), the panel ends with exactly the rows a new panel builds at once:
    // the same rows shown and hidden, at the same places and width.
    void manyNewModelsShowAsARebuildWould_data()
    {
        QTest::addColumn<QString>("before");   // the panel when they arrive: open, closed or never opened
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<bool>("openedMeanwhile");
        QTest::addColumn<bool>("sortedMeanwhile");   // by size, on the header shown
        QTest::newRow("open panel") << "open" << QString() << false << false;
        QTest::newRow("typing while they arrive") << "open" << QStringLiteral("model-05") << false << false;
        QTest::newRow("typing a text that hides all") << "open" << QStringLiteral("zzz") << false << false;
        QTest::newRow("sorting while they arrive") << "open" << QString() << false << true;
        QTest::newRow("closed panel") << "closed" << QString() << false << false;
        QTest::newRow("opened while they arrive") << "closed" << QString() << true << false;
        QTest::newRow("first opening while they arrive") << "never" << QString() << true << false;
    }

    void manyNewModelsShowAsARebuildWould()
    {
        QFETCH(QString, before);
        QFETCH(QString, typedMeanwhile);
        QFETCH(bool, openedMeanwhile);
        QFETCH(bool, sortedMeanwhile);
        constexpr int added = 700;
        fixture->addLMStudioModel("acme", "Alpha-7B", {{"model.gguf", 1000}});
        fixture->addLMStudioModel("acme", "Beta-7B", {{"model.gguf", 900}});
        MenuPanel* menu = controller->menu();
        if (before != QLatin1String("never"))
            QVERIFY(openMenu(menu, catalogue));
        if (before == QLatin1String("closed"))
            closeMenu(menu);

        // Runs as the new entries arrive, after the panel has had them.
        bool arrived = false;
        int rowsThen = 0;
        int rowsAtOpening = 0;
        const QMetaObject::Connection watch = connect(&catalogue, &Catalogue::snapshotChanged, this, [&] {
            if (arrived || viewsIn<ModelMenuItemView>(menu).size() > added + 1)
                return;
            arrived = true;
            rowsThen = int(viewsIn<ModelMenuItemView>(menu).size());
            if (!typedMeanwhile.isEmpty())
                searchLine(menu)->setText(typedMeanwhile);
            if (sortedMeanwhile)
                QTest::mouseClick(viewsIn<SectionHeaderView>(menu).value(0)->sizeButton(), Qt::LeftButton);
            if (openedMeanwhile) {
                menu->popup(QRect(), QPoint(10, 10));
                rowsAtOpening = int(viewsIn<ModelMenuItemView>(menu).size());
            }
        });
        for (int i = 0; i < added; ++i)
            fixture->addLMStudioModel("acme", QStringLiteral("Model-%1-Instruct-7B").arg(i, 3, 10, QLatin1Char('0')),
                                      {{"model.gguf", 1000 + i * 997}});
        catalogue.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(arrived, 15000);
        disconnect(watch);
        // They were not all made at once: the panel still showed what it showed before.
        QVERIFY2(rowsThen <= 2, qPrintable(QString::number(rowsThen)));
        // An opening meanwhile shows them all at once.
        if (openedMeanwhile)
            QCOMPARE(rowsAtOpening, added + 2);
        QTRY_COMPARE(viewsIn<ModelMenuItemView>(menu).size(), added + 2);
        QTRY_VERIFY(!catalogue.isRefreshing());
        if (!menu->isVisible())
            QVERIFY(openMenu(menu));
        QCOMPARE(searchLine(menu)->text(), typedMeanwhile);
        const int width = rowWidth(menu);
        QCOMPARE(layoutFault(menu, width), QString());
        const QStringList shown = describeContent(menu, false);
        const QList<QRect> places = visibleGeometries(menu);
        const QString total = shownTotal(menu);
        closeMenu(menu);

        MenuController fresh(downloads, catalogue);
        MenuPanel* freshMenu = fresh.menu();
        QVERIFY(openMenu(freshMenu));
        searchLine(freshMenu)->setText(typedMeanwhile);
        if (sortedMeanwhile) {
            QTest::mouseClick(viewsIn<SectionHeaderView>(freshMenu).value(0)->sizeButton(), Qt::LeftButton);
            QCOMPARE(visibleRows(freshMenu).value(0), QStringLiteral("acme/Beta-7B"));
        }
        QCOMPARE(rowWidth(freshMenu), width);
        QCOMPARE(describeContent(freshMenu, false), shown);
        QCOMPARE(visibleGeometries(freshMenu), places);
        QCOMPARE(shownTotal(freshMenu), total);
        closeMenu(freshMenu);
    }

    void keyboardMovesOneHighlightAndReturnCopies()
    {
        for (int i = 0; i < 60; ++i)
            fixture->addLMStudioModel("acme", QStringLiteral("Model-%1-7B").arg(i, 2, 10, QLatin1Char('0')));
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        QLineEdit* field = searchLine(menu);
        QTRY_VERIFY(field->hasFocus());
        QWindow* window = menu->windowHandle();
        const auto hovered = [menu] {
            QStringList out;
            for (ModelMenuItemView* row : viewsIn<ModelMenuItemView>(menu)) {
                if (row->isRowHovered())
                    out.append(row->model().repo());
            }
            return out;
        };
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(hovered(), QStringList{"Model-00-7B"});
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Up);
        QCOMPARE(hovered(), QStringList{"Model-01-7B"});
        // The pointer and the keyboard share the one highlight.
        ModelMenuItemView* fifth = viewsIn<ModelMenuItemView>(menu).at(4);
        sendEnter(fifth);
        QCOMPARE(hovered(), QStringList{"Model-04-7B"});
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(hovered(), QStringList{"Model-05-7B"});
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("acme/model-05-7b"));
        QTRY_VERIFY(viewsIn<ModelMenuItemView>(menu).at(5)->isShowingCopyFeedback());
        QVERIFY(menu->isVisible());

        // Far down the list the highlighted row is scrolled into view.
        for (int i = 0; i < 40; ++i)
            QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(hovered(), QStringList{"Model-45-7B"});
        auto* scroller = menu->findChild<QScrollArea*>();
        ModelMenuItemView* row = viewsIn<ModelMenuItemView>(menu).at(45);
        QVERIFY(
            scroller->viewport()->rect().contains(QRect(row->mapTo(scroller->viewport(), QPoint(0, 0)), row->size())));

        // A filter that hides the highlighted row drops the highlight; it then moves over the shown rows
        // only, and on to the quit row.
        field->setText(QStringLiteral("model-1"));
        QCOMPARE(hovered(), QStringList());
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(hovered(), QStringList{"Model-10-7B"});
        QTest::keyClick(window, Qt::Key_Up);
        QCOMPARE(hovered(), QStringList{"Model-10-7B"});
        for (int i = 0; i < 9; ++i)
            QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(hovered(), QStringList{"Model-19-7B"});
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(hovered(), QStringList());
        QVERIFY(menu->startAtLoginRow()->isRowHovered());
        QTest::keyClick(window, Qt::Key_Down);
        QVERIFY(!menu->startAtLoginRow()->isRowHovered());
        QVERIFY(menu->quitRow()->isRowHovered());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(!menu->quitRow()->isRowHovered());
    }

    void clicksOnWhatDoesNotActLeaveItOpen()
    {
        addSortFixture();
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        SectionHeaderView* lm = header(menu, "lmStudioHeader");
        QWidget* total = viewsIn<TotalRowView>(menu).value(0);
        const QList<std::pair<QWidget*, QPoint>> places{
            {lm, QPoint(lm->titleField()->geometry().right() + 12, lm->height() / 2)},   // after the title
            {total, total->rect().center()},
            {menu->searchField(), QPoint(3, 3)},   // the search field's margin
            {menu->tabSwitcher(), QPoint(4, 2)},   // around the segments
            {menu, QPoint(menu->width() / 2, 2)},   // the panel's own padding
        };
        for (const auto& [widget, point] : places) {
            QTest::mouseClick(widget, Qt::LeftButton, {}, point);
            QVERIFY2(menu->isVisible(), qPrintable(widget->objectName()));
        }
        // Sort clicks act and leave it open too; through all of these the search field keeps the
        // keyboard, so typing still filters.
        QTest::mouseClick(lm->sizeButton(), Qt::LeftButton);
        QTest::mouseClick(lm->dateButton(), Qt::LeftButton, {}, lm->dateButton()->rect().center());
        QVERIFY(menu->isVisible());
        QTRY_VERIFY(searchLine(menu)->hasFocus());
        QTest::keyClick(menu->windowHandle(), Qt::Key_B);
        QCOMPARE(searchLine(menu)->text(), QStringLiteral("b"));
        // A model row copies and stays open; the folder button opens the store and closes the panel.
        QTest::mouseClick(viewsIn<ModelMenuItemView>(menu).at(0), Qt::LeftButton, {}, QPoint(40, 10));
        QVERIFY(menu->isVisible());
        QTest::mouseClick(lm->folderButton(), Qt::LeftButton);
        QTRY_VERIFY(!menu->isVisible());
    }

    // What the rows ask is carried out: a click on a model row copies its key and leaves the panel open,
    // a header's folder button opens the store's folder, and a row's trash button closes the panel,
    // asks, and moves the model's folder to the Trash once the user agrees.
    void rowRequestsAreCarriedOut()
    {
        const QString folder = fixture->addLMStudioModel("Org", "Model-7B", {{"model.gguf", 1000}});
        fixture->addLMStudioModel("Org", "Other-1B", {{"model.gguf", 10}});
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        ModelMenuItemView* row = nullptr;
        for (ModelMenuItemView* view : viewsIn<ModelMenuItemView>(menu)) {
            if (view->model().repo() == QLatin1String("Model-7B"))
                row = view;
        }
        QVERIFY(row);

        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, 10));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("org/model-7b"));
        QVERIFY(menu->isVisible());

        OpenedURLs opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        QTest::mouseClick(header(menu, "lmStudioHeader")->folderButton(), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opened.paths, QStringList{fixture->lmStudioModels()});
        QTRY_VERIFY(!menu->isVisible());

        QVERIFY(openMenu(menu, catalogue));
        for (ModelMenuItemView* view : viewsIn<ModelMenuItemView>(menu)) {
            if (view->model().repo() == QLatin1String("Model-7B"))
                row = view;
        }
        alerts::ShownAlerts answers(0);   // "Move to Trash"
        const QString displayName = row->model().displayName();
        sendEnter(row);
        auto* trash = row->findChild<SymbolButton*>(QStringLiteral("trashButton"));
        QTRY_COMPARE(trash->opacity(), 1.0);
        QTest::mouseClick(trash, Qt::LeftButton);
        QVERIFY(!menu->isVisible());
        QTRY_COMPARE(answers.shown.size(), 1);
        QCOMPARE(answers.shown.first().messageText, QStringLiteral("Delete “") + displayName + QStringLiteral("”?"));
        QTRY_VERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo::exists(fixture->lmStudioModels() + QStringLiteral("/Org/Other-1B")));
    }

    // Ollama's store is a third section with the same header, rows, filter and total; its rows share
    // blobs, which the total counts once.
    void ollamaSectionFollowsTheSameRules_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<qint64>("total");
        // Alpha 1000; the hub repository 5000 and its refs/main of 40; Ollama's llama3.2 tags share their
        // weights (2000) and all three models the config "{}" (2); Corvid's weights are 4000.
        QTest::newRow("no query") << ""
                                  << QStringList{"lmStudioHeader",
                                                 "row:acme/Alpha-7B",
                                                 "-",
                                                 "huggingFaceHeader",
                                                 "row:meta/Llama-3-8B-GGUF",
                                                 "-",
                                                 "ollamaHeader",
                                                 "row:acme/Corvid-8B-GGUF-Q8_0",
                                                 "row:/llama3.2",
                                                 "row:/llama3.2-3b",
                                                 "-",
                                                 "totalRow"}
                                  << qint64(1000 + 5040 + 2000 + 4000 + 2);
        QTest::newRow("Ollama's own names, shared weights once")
            << "llama3.2:" << QStringList{"ollamaHeader", "row:/llama3.2", "row:/llama3.2-3b", "-", "totalRow"}
            << qint64(2002);
        QTest::newRow("hub and Ollama")
            << "llama" << QStringList{"huggingFaceHeader", "row:meta/Llama-3-8B-GGUF", "-", "ollamaHeader",
                                      "row:/llama3.2",     "row:/llama3.2-3b",         "-", "totalRow"}
            << qint64(5040 + 2002);
        QTest::newRow("LM Studio and Ollama") << "acme" << QStringList{"lmStudioHeader",
                                                                       "row:acme/Alpha-7B",
                                                                       "-",
                                                                       "ollamaHeader",
                                                                       "row:acme/Corvid-8B-GGUF-Q8_0",
                                                                       "-",
                                                                       "totalRow"}
                                              << qint64(1000 + 4002);
        QTest::newRow("LM Studio only") << "alpha"
                                        << QStringList{"lmStudioHeader", "row:acme/Alpha-7B", "-", "totalRow"}
                                        << qint64(1000);
    }
    void ollamaSectionFollowsTheSameRules()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, visible);
        QFETCH(qint64, total);
        addOllamaFixture();
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        searchLine(menu)->setText(query);
        QCOMPARE(describeContent(menu, true), visible);
        for (ModelMenuItemView* row : viewsIn<ModelMenuItemView>(menu))
            QCOMPARE(row->isVisibleTo(menu), matchesTokens(searchTokens(query), searchTexts(row->model())));
        QCOMPARE(layoutFault(menu, rowWidth(menu)), QString());
        QCOMPARE(shownTotal(menu), byteFormatter(total));
        SectionHeaderView* ollama = header(menu, "ollamaHeader");
        QVERIFY(ollama->titleField()->attributedText().plainText().startsWith(QStringLiteral("OLLAMA")));
        QVERIFY(ollama->titleField()->attributedText().plainText().contains(QLatin1Char('3')));
        QCOMPARE(ollama->sizeButton()->isHidden(), false);
    }

    // An Ollama row copies the name Ollama users type; its header opens Ollama's folder; its remove
    // button asks, then asks Ollama's server to remove the model and never touches Ollama's files; with
    // no server, the alert says how to remove it.
    void ollamaRowRequests_data()
    {
        QTest::addColumn<bool>("serverUp");
        QTest::newRow("Ollama running") << true;
        QTest::newRow("Ollama not running") << false;
    }
    void ollamaRowRequests()
    {
        QFETCH(bool, serverUp);
        addOllamaFixture();
        TestHttpServer ollama;
        QVERIFY(ollama.listen());
        ollama.route(QStringLiteral("/api/delete"), [](const TestRequest&) { return TestResponse(); });
        const QByteArray host =
            serverUp ? QByteArray("127.0.0.1:") + QByteArray::number(ollama.port()) : QByteArray("127.0.0.1:1");
        qputenv("OLLAMA_HOST", host);
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        const auto rowOf = [menu](const QString& repo) -> ModelMenuItemView* {
            for (ModelMenuItemView* view : viewsIn<ModelMenuItemView>(menu)) {
                if (view->model().repo() == repo)
                    return view;
            }
            return nullptr;
        };
        ModelMenuItemView* corvid = rowOf(QStringLiteral("Corvid-8B-GGUF-Q8_0"));
        QVERIFY(corvid);
        QTest::mouseClick(corvid, Qt::LeftButton, {}, QPoint(40, 10));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hf.co/acme/Corvid-8B-GGUF:Q8_0"));

        OpenedURLs opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        QTest::mouseClick(header(menu, "ollamaHeader")->folderButton(), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opened.paths, QStringList{fixture->ollamaModels()});
        QTRY_VERIFY(!menu->isVisible());

        QVERIFY(openMenu(menu, catalogue));
        ModelMenuItemView* llama = rowOf(QStringLiteral("llama3.2"));
        QVERIFY(llama);
        alerts::ShownAlerts answers(0);   // "Remove", then "OK"
        sendEnter(llama);
        auto* trash = llama->findChild<SymbolButton*>(QStringLiteral("trashButton"));
        QTRY_COMPARE(trash->opacity(), 1.0);
        QTest::mouseClick(trash, Qt::LeftButton);
        QVERIFY(!menu->isVisible());
        QTRY_VERIFY(!answers.shown.isEmpty());
        QCOMPARE(answers.shown.first().messageText, QStringLiteral("Remove “llama3.2:latest”?"));
        QCOMPARE(answers.shown.first().buttons, (QStringList{"Remove", "Cancel"}));
        // Every opening also asks /api/ps which models are loaded; only removals count here.
        const auto removals = [&ollama] {
            QList<TestRequest> asked;
            for (const TestRequest& request : ollama.requests()) {
                if (request.path == QLatin1String("/api/delete"))
                    asked.append(request);
            }
            return asked;
        };
        if (serverUp) {
            QTRY_COMPARE(removals().size(), 1);
            const TestRequest request = removals().first();
            QCOMPARE(request.method, QByteArray("DELETE"));
            QCOMPARE(request.path, QStringLiteral("/api/delete"));
            QCOMPARE(QJsonDocument::fromJson(request.body).object().value("model").toString(),
                     QStringLiteral("llama3.2:latest"));
            QTest::qWait(100);
            QCOMPARE(answers.shown.size(), 1);
        } else {
            QTRY_COMPARE(answers.shown.size(), 2);
            QCOMPARE(answers.shown.at(1).messageText, QStringLiteral("Ollama isn't running"));
            QVERIFY(answers.shown.at(1).informativeText.contains(QStringLiteral("ollama serve")));
            QVERIFY(answers.shown.at(1).informativeText.contains(QStringLiteral("ollama rm llama3.2:latest")));
            QVERIFY(removals().isEmpty());
        }
        // Larkspan itself removed nothing of Ollama's.
        QVERIFY(QFileInfo::exists(llama->model().fullPath()));
        QCOMPARE(QDir(fixture->ollamaModels() + QStringLiteral("/blobs")).entryList(QDir::Files).size(), 3);
        qputenv("OLLAMA_HOST", "127.0.0.1:1");
    }

    void startAtLoginFollowsTheAutostartEntry()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        const QString entry = config.filePath(QStringLiteral("autostart/larkspan.desktop"));
        MenuPanel* menu = controller->menu();
        QVERIFY(openMenu(menu, catalogue));
        CommandRowView* row = menu->startAtLoginRow();
        QVERIFY(row->isVisibleTo(menu));
        QVERIFY(!row->isChecked());
        // A click writes the entry and checks the row; the panel stays open.
        QTest::mouseClick(row, Qt::LeftButton);
        QVERIFY(QFile::exists(entry));
        QVERIFY(row->isChecked());
        QVERIFY(menu->isVisible());
        // Return on the highlighted row turns it off again.
        row->showHover();
        QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!row->isChecked());
        // The row reads the entry at every opening: one written elsewhere shows.
        closeMenu(menu);
        QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
        QFile other(entry);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QVERIFY(openMenu(menu, catalogue));
        QVERIFY(menu->startAtLoginRow()->isChecked());
        qunsetenv("XDG_CONFIG_HOME");
    }

    void quitFromTheOpenMenu_data()
    {
        QTest::addColumn<bool>("byShortcut");
        QTest::newRow("Ctrl+Q while typing") << true;
        QTest::newRow("clicking the row") << false;
    }
    void quitFromTheOpenMenu()
    {
        QFETCH(bool, byShortcut);
        MenuPanel* menu = controller->menu();
        bool asked = false;
        QTimer::singleShot(0, this, [&] {
            if (!openMenu(menu, catalogue))
                return;
            CommandRowView* quit = menu->quitRow();
            QVERIFY(quit->isVisibleTo(menu));
            asked = true;
            if (byShortcut) {
                QTRY_VERIFY(searchLine(menu)->hasFocus());
                QTest::keyClick(menu->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
            } else {
                QTest::mouseClick(quit, Qt::LeftButton);
            }
        });
        // The event loop ends only through the quit item; a failure ends it with 1 after a while.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        guard.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(asked);
    }

private:
    DownloadManager downloads;
    Catalogue catalogue;
    std::unique_ptr<MenuController> controller;
};

int main(int argc, char** argv)
{
    // The store roots follow HOME, which must point at the fixture before anything reads them.
    FixtureHome home;
    fixture = &home;
    // No hub is needed here; never reach a real one.
    qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
    QApplication app(argc, argv);
    TestMenuLocal test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_menu_local.moc"
