// What a screen reader and a keyboard user find in the menu panel: the names, roles, states and
// actions of its rows and buttons as Qt's accessibility layer hands them to a reader, the panel's place
// in the application's tree, the focus events of the highlight, and Tab through every control with a
// focus ring that shows.

#include "download/DownloadChoices.h"
#include "download/DownloadState.h"
#include "platform/HoverableMenuRow.h"
#include "views/AccessibleViews.h"
#include "views/CommandRowView.h"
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
#include "views/SymbolButton.h"
#include "views/TabSwitcherView.h"
#include "views/TotalRowView.h"

#include <QAccessible>
#include <QAccessibleBridge>
#include <QAccessibleBridgePlugin>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QtPlugin>

#include <utility>

Q_DECLARE_METATYPE(SortIconButton::SortState)
Q_DECLARE_METATYPE(DateSortButton::SortState)
Q_DECLARE_METATYPE(Source)

namespace {

constexpr int rowWidth = 460;
constexpr int sizeColumn = 60;

QAccessibleInterface* accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QString nameOf(QObject* object)
{
    QAccessibleInterface* iface = accessible(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

QStringList actionsOf(QObject* object)
{
    QAccessibleActionInterface* actions = accessible(object)->actionInterface();
    return actions ? actions->actionNames() : QStringList();
}

ParsedModel lmModel(const QString& repo)
{
    return ParsedModel(QStringLiteral("acme"), repo, QStringLiteral("/models/acme/") + repo, Source::lmStudio);
}

// The events Qt hands to a screen reader, as (object, type) in order.
QList<std::pair<QObject*, QAccessible::Event>>& heardEvents()
{
    static QList<std::pair<QObject*, QAccessible::Event>> events;
    return events;
}

// A stand-in for the screen reader's bridge (AT-SPI's on Linux): Qt hands it every event, as it would
// the real one. Offscreen no bridge is active, and Qt 6.4 passes events to an update handler only
// while one is.
class RecordingBridge : public QAccessibleBridge {
public:
    void setRootObject(QAccessibleInterface*) override {}
    void notifyAccessibilityUpdate(QAccessibleEvent* event) override
    {
        heardEvents().append({event->object(), event->type()});
    }
};

}   // namespace

class RecordingBridgePlugin : public QAccessibleBridgePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QAccessibleBridgeFactoryInterface_iid FILE "RecordingBridge.json")
public:
    QAccessibleBridge* create(const QString&) override { return new RecordingBridge; }
};

Q_IMPORT_PLUGIN(RecordingBridgePlugin)

namespace {

QList<QObject*> focusedObjects()
{
    QList<QObject*> objects;
    for (const auto& [object, type] : std::as_const(heardEvents())) {
        if (type == QAccessible::Focus)
            objects.append(object);
    }
    return objects;
}

// A panel like the Local tab's: one section header, `models` rows, a rule and the total.
struct LocalPanel {
    MenuPanel panel;
    SectionHeaderView* header = nullptr;
    QList<ModelMenuItemView*> rows;
    TotalRowView* total = nullptr;

    explicit LocalPanel(int models)
    {
        panel.setFrameViews(new TabSwitcherView(Tab::local, rowWidth), new SearchFieldView(rowWidth), rowWidth);
        auto* stack = new RowStack(rowWidth);
        header = new SectionHeaderView(QStringLiteral("LM Studio"), models, QStringLiteral("/models"), rowWidth,
                                       SortIconButton::SortState::inactive, DateSortButton::SortState::inactive, true);
        QList<QWidget*> items{header};
        for (int i = 0; i < models; ++i) {
            rows.append(new ModelMenuItemView(lmModel(QStringLiteral("Corvid-%1B-Instruct-GGUF").arg(i + 1)),
                                              2'100'000'000, i == 0, rowWidth, sizeColumn));
            items.append(rows.last());
        }
        items.append(new SeparatorView(rowWidth));
        total = new TotalRowView(2'100'000'000LL * models, rowWidth);
        items.append(total);
        stack->appendRows(items);
        panel.setContent(stack);
    }

    bool open()
    {
        panel.popup(QRect(), QPoint(100, 100));
        return QTest::qWaitForWindowExposed(&panel);
    }
    QWidget* focused() const { return QApplication::focusWidget(); }
    QLineEdit* searchLine() const { return panel.searchField()->searchField(); }
};

// Every interface under `iface`, depth first; fails the test at the first child whose parent or
// index does not lead back to where it was found (a reader walking up would get lost).
bool collectTree(QAccessibleInterface* iface, QList<QAccessibleInterface*>& found)
{
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child) {
            qWarning("child %d of %s is missing", i, qPrintable(iface->text(QAccessible::Name)));
            return false;
        }
        if (child->parent() == nullptr || child->parent()->object() != iface->object() ||
            iface->indexOfChild(child) != i) {
            qWarning("%s does not lead back to %s", qPrintable(child->text(QAccessible::Name)),
                     qPrintable(iface->text(QAccessible::Name)));
            return false;
        }
        found.append(child);
        if (!collectTree(child, found))
            return false;
    }
    return true;
}

bool appListsWindow(QWidget* window)
{
    QAccessibleInterface* app = accessible(qApp);
    for (int i = 0; i < app->childCount(); ++i) {
        if (app->child(i) && app->child(i)->object() == window)
            return app->indexOfChild(app->child(i)) == i && app->child(i)->parent() == app;
    }
    return false;
}

}   // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { installViewAccessibility(); }

    void init() { heardEvents().clear(); }

    void modelRowReadsAsAPersonWould_data()
    {
        QTest::addColumn<QString>("repo");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("expected");
        QTest::newRow("loaded, with quantisation") << "Corvid-3B-Instruct-Q4_K_M-GGUF" << qint64(2'100'000'000) << true
                                                   << "Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB, loaded";
        QTest::newRow("not loaded") << "Corvid-3B-Instruct-Q4_K_M-GGUF" << qint64(2'100'000'000) << false
                                    << "Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB";
        QTest::newRow("no size says none")
            << "Corvid-3B-Instruct-Q4_K_M-GGUF" << qint64(0) << false << "Corvid 3B Instruct, GGUF Q4_K_M";
        QTest::newRow("no type label") << "Finch-7B" << qint64(5'300'000'000) << false << "Finch 7B, 5.3 GB";
    }

    void modelRowReadsAsAPersonWould()
    {
        QFETCH(QString, repo);
        QFETCH(qint64, bytes);
        QFETCH(bool, loaded);
        QFETCH(QString, expected);
        ModelMenuItemView row(lmModel(repo), bytes, loaded, rowWidth, sizeColumn);
        QCOMPARE(nameOf(&row), expected);
        QCOMPARE(accessible(&row)->role(), QAccessible::ListItem);
        // Its labels, dot and animations are no reader's business: only the trash button shows, once made.
        QCOMPARE(accessible(&row)->childCount(), 0);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(accessible(&row)->childCount(), 1);
        QCOMPARE(accessible(&row)->child(0)->object(), row.trashButton());
        QCOMPARE(accessible(&row)->child(0)->role(), QAccessible::Button);
        QCOMPARE(nameOf(row.trashButton()),
                 QStringLiteral("Move %1 to Trash").arg(ModelMenuItemView::spokenModelName(row.model())));
        // At rest the button is faded out and outside the row.
        QVERIFY(accessible(row.trashButton())->state().invisible);
    }

    void rowNameFollowsTheScans()
    {
        ModelMenuItemView row(lmModel(QStringLiteral("Corvid-3B-Instruct-Q4_K_M-GGUF")), 2'100'000'000, false, rowWidth,
                              sizeColumn);
        row.showValues(2'200'000'000, true);
        QCOMPARE(nameOf(&row), QStringLiteral("Corvid 3B Instruct, GGUF Q4_K_M, 2.2 GB, loaded"));
        QVERIFY(heardEvents().contains(std::pair<QObject*, QAccessible::Event>(&row, QAccessible::NameChanged)));
        row.showTypeColumn(TypeColumn{QStringLiteral("downloading"), true});
        QCOMPARE(nameOf(&row), QStringLiteral("Corvid 3B Instruct, downloading, 2.2 GB, loaded"));
    }

    void modelRowActionsDoWhatTheyAreNamed_data()
    {
        QTest::addColumn<Source>("source");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("trashName");
        QTest::newRow("LM Studio") << Source::lmStudio << QStringList{"Copy key", "Open folder", "Move to Trash"}
                                   << "Move Corvid 3B to Trash";
        QTest::newRow("hub cache") << Source::huggingFace << QStringList{"Copy key", "Open folder", "Move to Trash"}
                                   << "Move Corvid 3B to Trash";
        // Ollama's models are manifests over shared blobs: no folder of their own to open, and Ollama
        // removes them rather than the Trash taking them.
        QTest::newRow("Ollama") << Source::ollama << QStringList{"Copy key", "Remove"}
                                << "Remove Corvid 3B from Ollama";
    }

    void modelRowActionsDoWhatTheyAreNamed()
    {
        QFETCH(Source, source);
        QFETCH(QStringList, actions);
        QFETCH(QString, trashName);
        ModelMenuItemView row(ParsedModel(QStringLiteral("acme"), QStringLiteral("Corvid-3B-GGUF"),
                                          QStringLiteral("/models/acme/Corvid-3B-GGUF"), source),
                              1000, false, rowWidth, sizeColumn);
        QCOMPARE(actionsOf(&row), actions);
        QSignalSpy taps(&row, &ModelMenuItemView::tapped);
        QSignalSpy opens(&row, &ModelMenuItemView::openFolderRequested);
        QSignalSpy trashes(&row, &ModelMenuItemView::trashRequested);
        QAccessibleActionInterface* doer = accessible(&row)->actionInterface();
        for (const QString& action : actions)
            QVERIFY(!doer->localizedActionDescription(action).isEmpty());
        doer->doAction(QStringLiteral("Copy key"));
        QCOMPARE(taps.count(), 1);
        QVERIFY(row.isShowingCopyFeedback());
        // The reader hears the feedback the title shows.
        QCOMPARE(accessible(&row)->text(QAccessible::Description), QStringLiteral("Copied to clipboard!"));
        QVERIFY(heardEvents().contains(std::pair<QObject*, QAccessible::Event>(&row, QAccessible::DescriptionChanged)));
        doer->doAction(QStringLiteral("Open folder"));
        QCOMPARE(opens.count(), actions.contains(QStringLiteral("Open folder")) ? 1 : 0);
        doer->doAction(actions.last());
        QCOMPARE(trashes.count(), 1);
        QCOMPARE(nameOf(row.trashButton()), trashName);
    }

    void headerButtonsNameTheirState_data()
    {
        QTest::addColumn<SortIconButton::SortState>("sizeState");
        QTest::addColumn<DateSortButton::SortState>("dateState");
        QTest::addColumn<bool>("folded");
        QTest::addColumn<QString>("sizeName");
        QTest::addColumn<QString>("dateName");
        QTest::addColumn<QString>("foldName");
        using Size = SortIconButton::SortState;
        using Date = DateSortButton::SortState;
        QTest::newRow("by name, open") << Size::inactive << Date::inactive << false << "Sort by size"
                                       << "Sort by date"
                                       << "Hide LM Studio models";
        QTest::newRow("smallest first") << Size::asc << Date::inactive << false << "Sort by size, smallest first"
                                        << "Sort by date"
                                        << "Hide LM Studio models";
        QTest::newRow("largest first, folded") << Size::desc << Date::inactive << true << "Sort by size, largest first"
                                               << "Sort by date"
                                               << "Show LM Studio models";
        QTest::newRow("oldest first") << Size::inactive << Date::asc << false << "Sort by size"
                                      << "Sort by date, oldest first"
                                      << "Hide LM Studio models";
        QTest::newRow("newest first") << Size::inactive << Date::desc << false << "Sort by size"
                                      << "Sort by date, newest first"
                                      << "Hide LM Studio models";
    }

    void headerButtonsNameTheirState()
    {
        QFETCH(SortIconButton::SortState, sizeState);
        QFETCH(DateSortButton::SortState, dateState);
        QFETCH(bool, folded);
        QFETCH(QString, sizeName);
        QFETCH(QString, dateName);
        QFETCH(QString, foldName);
        SectionHeaderView header(QStringLiteral("LM Studio"), 3, QStringLiteral("/models"), rowWidth, sizeState,
                                 dateState, true);
        header.setCollapsed(folded);
        QAccessibleInterface* iface = accessible(&header);
        QCOMPARE(iface->role(), QAccessible::Heading);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("LM Studio, 3 models"));
        // In the order they stand: fold (over the title), size, date, folder; the title label is not one.
        QList<QObject*> children;
        for (int i = 0; i < iface->childCount(); ++i)
            children.append(iface->child(i)->object());
        QCOMPARE(children, (QList<QObject*>{header.foldButton(), header.sizeButton(), header.dateButton(),
                                            header.folderButton()}));
        QCOMPARE(nameOf(header.sizeButton()), sizeName);
        QCOMPARE(nameOf(header.dateButton()), dateName);
        QCOMPARE(nameOf(header.foldButton()), foldName);
        QCOMPARE(nameOf(header.folderButton()), QStringLiteral("Open LM Studio folder"));
        const QAccessible::State size = accessible(header.sizeButton())->state();
        const QAccessible::State date = accessible(header.dateButton())->state();
        const QAccessible::State fold = accessible(header.foldButton())->state();
        QVERIFY(size.checkable && date.checkable);
        QCOMPARE(bool(size.checked), sizeState != SortIconButton::SortState::inactive);
        QCOMPARE(bool(date.checked), dateState != DateSortButton::SortState::inactive);
        QVERIFY(fold.expandable);
        QCOMPARE(bool(fold.expanded), !folded);
        QCOMPARE(bool(fold.collapsed), folded);
        for (QObject* button : children) {
            QCOMPARE(accessible(button)->role(), QAccessible::Button);
            QCOMPARE(actionsOf(button), QStringList{QAccessibleActionInterface::pressAction()});
            QVERIFY(accessible(button)->state().focusable);
        }
    }

    void headerButtonsPressLikeClicks()
    {
        SectionHeaderView header(QStringLiteral("Hugging Face"), 3, QStringLiteral("/hub"), rowWidth,
                                 SortIconButton::SortState::inactive, DateSortButton::SortState::inactive, true);
        QSignalSpy folds(&header, &SectionHeaderView::titleClicked);
        QSignalSpy sizes(&header, &SectionHeaderView::sizeSortClicked);
        QSignalSpy dates(&header, &SectionHeaderView::dateSortClicked);
        QSignalSpy opens(&header, &SectionHeaderView::openFolderRequested);
        for (QWidget* button : std::initializer_list<QWidget*>{header.foldButton(), header.sizeButton(),
                                                               header.dateButton(), header.folderButton()})
            accessible(button)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(folds.count(), 1);
        QCOMPARE(sizes.count(), 1);
        QCOMPARE(dates.count(), 1);
        QCOMPARE(opens.count(), 1);
        // Folding is told to a reader as a change of the expanded state.
        header.setCollapsed(true);
        QVERIFY(heardEvents().contains(std::pair<QObject*, QAccessible::Event>(&header, QAccessible::StateChanged)));
    }

    void countsAndTotalsAreRead()
    {
        SectionHeaderView header(QStringLiteral("Ollama"), 12, QStringLiteral("/ollama"), rowWidth,
                                 SortIconButton::SortState::inactive, DateSortButton::SortState::inactive, true);
        header.setShownCount(1);
        QCOMPARE(nameOf(&header), QStringLiteral("Ollama, 1 of 12 models"));
        SectionHeaderView single(QStringLiteral("Ollama"), 1, QStringLiteral("/ollama"), rowWidth,
                                 SortIconButton::SortState::inactive, DateSortButton::SortState::inactive, false);
        QCOMPARE(nameOf(&single), QStringLiteral("Ollama, 1 model"));
        // Hidden sort buttons are no buttons to a reader.
        QCOMPARE(accessible(&single)->childCount(), 2);

        TotalRowView total(9'600'000'000, rowWidth);
        QCOMPARE(accessible(&total)->role(), QAccessible::StaticText);
        QCOMPARE(nameOf(&total), QStringLiteral("Total, 9.6 GB"));
        total.updateTotal(9'600'000'000, 1'240'000'000);
        QCOMPARE(nameOf(&total), QStringLiteral("Total, 9.6 GB of which 1.24 GB kept twice"));
        QCOMPARE(accessible(&total)->childCount(), 0);
    }

    void exploreRowReadsItsDownload_data()
    {
        QTest::addColumn<DownloadState>("state");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("buttonName");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("not started") << DownloadState::notStarted()
                                     << "Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB, not downloaded"
                                     << "Download Corvid 3B Instruct" << QStringList{"Download"};
        QTest::newRow("queued") << DownloadState::queued()
                                << "Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB, preparing the download"
                                << "Preparing Corvid 3B Instruct" << QStringList{};
        QTest::newRow("downloading")
            << DownloadState::downloading(0.45, 945'000'000, 2'100'000'000, 355'000)
            << "Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB, downloading 45%, 355 KB/s, 55 min left"
            << "Pause Corvid 3B Instruct" << QStringList{"Pause"};
        QTest::newRow("paused") << DownloadState::paused(0.45, 945'000'000, 2'100'000'000)
                                << "Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB, paused at 45%"
                                << "Resume Corvid 3B Instruct" << QStringList{"Resume"};
        QTest::newRow("failed") << DownloadState::failed(QStringLiteral("Disk full."))
                                << "Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB, download failed: Disk full."
                                << "Retry Corvid 3B Instruct" << QStringList{"Retry"};
        QTest::newRow("completed") << DownloadState::completed()
                                   << "Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB, downloaded"
                                   << "Download another choice of Corvid 3B Instruct"
                                   << QStringList{"Download another choice"};
    }

    void exploreRowReadsItsDownload()
    {
        QFETCH(DownloadState, state);
        QFETCH(QString, name);
        QFETCH(QString, buttonName);
        QFETCH(QStringList, actions);
        ExploreRowView row(ParsedModel(QStringLiteral("acme"), QStringLiteral("Corvid-3B-Instruct-Q4_K_M-GGUF"),
                                       QString(), Source::huggingFace),
                           2'100'000'000, rowWidth, sizeColumn, DownloadState::notStarted());
        row.applyState(state);
        QCOMPARE(nameOf(&row), name);
        QCOMPARE(accessible(&row)->role(), QAccessible::ListItem);
        QCOMPARE(nameOf(row.downloadButton()), buttonName);
        QCOMPARE(actionsOf(&row), actions);
        // The avatar, title and columns are the name already: the button is the one child.
        QCOMPARE(accessible(&row)->childCount(), 1);
        QCOMPARE(accessible(&row)->child(0)->object(), row.downloadButton());
        if (actions.isEmpty())
            return;
        QSignalSpy downloads(&row, &ExploreRowView::downloadRequested);
        QSignalSpy pauses(&row, &ExploreRowView::pauseRequested);
        QSignalSpy resumes(&row, &ExploreRowView::resumeRequested);
        accessible(&row)->actionInterface()->doAction(actions.first());
        QCOMPARE(downloads.count() + pauses.count() + resumes.count(), 1);
    }

    void exploreRowTellsStateChangesNotProgress()
    {
        ExploreRowView row(lmModel(QStringLiteral("Corvid-3B")), 1000, rowWidth, sizeColumn,
                           DownloadState::notStarted());
        const auto nameChanges = [&row] {
            return heardEvents().count(std::pair<QObject*, QAccessible::Event>(&row, QAccessible::NameChanged));
        };
        row.applyState(DownloadState::downloading(0.1, 100, 1000, 50));
        QCOMPARE(nameChanges(), 1);
        row.applyState(DownloadState::downloading(0.2, 200, 1000, 50));
        row.applyState(DownloadState::downloading(0.3, 300, 1000, 50));
        QCOMPARE(nameChanges(), 1);
        row.applyState(DownloadState::completed());
        QCOMPARE(nameChanges(), 2);
    }

    void choiceListNamesItsChoices()
    {
        const QList<DownloadChoice> choices{
            {DownloadChoice::Kind::gguf, QStringLiteral("Q4_K_M"), {}, {}, 2'100'000'000, 2'100'000'000},
            {DownloadChoice::Kind::gguf, QStringLiteral("Q8_0"), {}, {}, 3'400'000'000, 3'400'000'000},
            {DownloadChoice::Kind::allFiles, QStringLiteral("All files"), {}, {}, 5'600'000'000, std::nullopt}};
        QWidget anchor;
        auto* list = new DownloadChoiceList(choices, 0, {1}, &anchor);
        list->popup(QRect(200, 100, 16, 16));
        QVERIFY(QTest::qWaitForWindowExposed(list));
        QVERIFY(appListsWindow(list));
        QAccessibleInterface* iface = accessible(list);
        QCOMPARE(iface->role(), QAccessible::List);
        QStringList names;
        for (int i = 0; i < iface->childCount(); ++i) {
            names.append(iface->child(i)->text(QAccessible::Name));
            QCOMPARE(iface->child(i)->role(), QAccessible::ListItem);
            QCOMPARE(iface->child(i)->parent()->object(), list);
        }
        QCOMPARE(names, (QStringList{"Q4_K_M — 2.1 GB, default", "Q4_K_M in LM Studio — 2.1 GB",
                                     "Q8_0 — 3.4 GB · in cache", "Q8_0 in LM Studio — 3.4 GB", "All files — 5.6 GB"}));
        // The held choice is shown, not offered; the highlighted one reads as focused and selected.
        QVERIFY(iface->child(2)->state().disabled);
        QVERIFY(iface->child(2)->actionInterface()->actionNames().isEmpty());
        QVERIFY(iface->child(0)->state().focused && iface->child(0)->state().selected);
        // The list opened with the default's row focused; Down moves the focus past the held row.
        QCOMPARE(focusedObjects().value(0), static_cast<QObject*>(list->rows().at(0)));
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(focusedObjects().mid(1), (QList<QObject*>{list->rows().at(1), list->rows().at(3)}));
        QSignalSpy picks(list, &DownloadChoiceList::picked);
        iface->child(4)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(picks.count(), 1);
    }

    void openPanelIsInTheApplicationsTree()
    {
        LocalPanel local(3);
        QVERIFY(!appListsWindow(&local.panel));
        QVERIFY(local.open());
        QVERIFY(appListsWindow(&local.panel));

        QAccessibleInterface* panel = accessible(&local.panel);
        QCOMPARE(panel->role(), QAccessible::Window);
        QList<QObject*> top;
        for (int i = 0; i < panel->childCount(); ++i)
            top.append(panel->child(i)->object());
        QCOMPARE(top, (QList<QObject*>{local.panel.tabSwitcher(), local.panel.searchField(), local.panel.content(),
                                       local.panel.startAtLoginRow(), local.panel.quitRow()}));
        QList<QAccessibleInterface*> all;
        QVERIFY(collectTree(accessible(qApp), all));
        QVERIFY(all.contains(panel));

        // The list: the header, the rows and the total, without the rule or any page or scroll-area plumbing.
        QAccessibleInterface* list = accessible(local.panel.content());
        QCOMPARE(list->role(), QAccessible::List);
        QStringList rowNames;
        for (int i = 0; i < list->childCount(); ++i)
            rowNames.append(list->child(i)->text(QAccessible::Name));
        QCOMPARE(rowNames, (QStringList{"LM Studio, 3 models", "Corvid 1B Instruct, GGUF, 2.1 GB, loaded",
                                        "Corvid 2B Instruct, GGUF, 2.1 GB", "Corvid 3B Instruct, GGUF, 2.1 GB",
                                        "Total, 6.3 GB"}));
        // Every object a reader meets in the panel has a name.
        QList<QAccessibleInterface*> inPanel;
        QVERIFY(collectTree(panel, inPanel));
        for (QAccessibleInterface* iface : std::as_const(inPanel)) {
            QVERIFY2(!iface->text(QAccessible::Name).isEmpty(),
                     qPrintable(QStringLiteral("an unnamed %1 (%2)")
                                    .arg(iface->role())
                                    .arg(QString::fromLatin1(iface->object()->metaObject()->className()))));
        }
        // The tab switcher's segments are page tabs, the shown one selected.
        QAccessibleInterface* tabs = accessible(local.panel.tabSwitcher());
        QCOMPARE(tabs->role(), QAccessible::PageTabList);
        QCOMPARE(tabs->childCount(), 2);
        QCOMPARE(tabs->child(0)->role(), QAccessible::PageTab);
        QCOMPARE(tabs->child(0)->text(QAccessible::Name), QStringLiteral("Local"));
        QVERIFY(tabs->child(0)->state().selected);
        QVERIFY(!tabs->child(1)->state().selected);
        tabs->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(local.panel.tabSwitcher()->selectedTab(), Tab::explore);
        const CommandRowView* quit = local.panel.quitRow();
        QCOMPARE(accessible(local.panel.quitRow())->role(), QAccessible::MenuItem);
        QCOMPARE(accessible(local.panel.quitRow())->text(QAccessible::Accelerator), quit->keyText());
        QVERIFY(accessible(local.panel.startAtLoginRow())->state().checkable);

        local.panel.close();
        QVERIFY(!appListsWindow(&local.panel));
    }

    void downAndUpMoveTheAccessibleFocus()
    {
        LocalPanel local(3);
        QVERIFY(local.open());
        heardEvents().clear();
        QWindow* window = local.panel.windowHandle();
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Up);
        QCOMPARE(focusedObjects(), (QList<QObject*>{local.rows.at(0), local.rows.at(1), local.rows.at(0)}));
        QVERIFY(accessible(local.rows.at(0))->state().focused);
        QVERIFY(accessible(local.rows.at(0))->state().selected);
        QVERIFY(!accessible(local.rows.at(1))->state().focused);
        // The keyboard stays in the search field, so typing still filters.
        QCOMPARE(local.focused(), local.searchLine());
    }

    void tabVisitsEveryControlAndComesBack()
    {
        LocalPanel local(2);
        QVERIFY(local.open());
        QTRY_COMPARE(local.focused(), local.searchLine());
        QWindow* window = local.panel.windowHandle();
        const auto tabThrough = [&](int presses) {
            QList<QWidget*> visited;
            for (int i = 0; i < presses; ++i) {
                QTest::keyClick(window, Qt::Key_Tab);
                visited.append(local.focused());
            }
            return visited;
        };
        QCOMPARE(tabThrough(6),
                 (QList<QWidget*>{local.panel.tabSwitcher(), local.header->foldButton(), local.header->sizeButton(),
                                  local.header->dateButton(), local.header->folderButton(), local.searchLine()}));
        // With a row highlighted, its trash button joins the round after the header's buttons.
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(currentHoveredRow(), static_cast<HoverableMenuRow*>(local.rows.at(1)));
        QCOMPARE(tabThrough(7),
                 (QList<QWidget*>{local.panel.tabSwitcher(), local.header->foldButton(), local.header->sizeButton(),
                                  local.header->dateButton(), local.header->folderButton(),
                                  local.rows.at(1)->trashButton(), local.searchLine()}));
        // Shift+Tab goes back the same way.
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(local.focused(), local.rows.at(1)->trashButton());
        // Up from the trash button moves the highlight; the hidden button gives the keyboard back.
        QTest::keyClick(window, Qt::Key_Up);
        QCOMPARE(currentHoveredRow(), static_cast<HoverableMenuRow*>(local.rows.at(0)));
        QCOMPARE(local.focused(), local.searchLine());

        // The pointer taking the highlight from a row whose trash button has the keyboard hides the
        // button and takes the keyboard from it: a Space cannot trash the row left behind.
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(local.focused(), local.rows.at(0)->trashButton());
        QSignalSpy trashes(local.rows.at(0), &ModelMenuItemView::trashRequested);
        local.rows.at(1)->showHover();
        QVERIFY(!local.rows.at(0)->trashButton()->hasFocus());
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(trashes.count(), 0);
        // Typing from a focused button (or from none) goes on in the search field.
        QTest::keyClick(window, Qt::Key_Backtab);
        QVERIFY(local.focused() != local.searchLine());
        for (const char key : {'f', 'i', 'n'})
            QTest::keyClick(window, key);
        QCOMPARE(local.focused(), local.searchLine());
        QCOMPARE(local.searchLine()->text().trimmed(), QStringLiteral("fin"));
    }

    void tabReachesTheHighlightedDownloadButton()
    {
        MenuPanel panel;
        panel.setFrameViews(new TabSwitcherView(Tab::explore, rowWidth), new SearchFieldView(rowWidth), rowWidth);
        auto* stack = new RowStack(rowWidth);
        QList<ExploreRowView*> rows;
        for (const char* repo : {"Corvid-3B-GGUF", "Finch-7B-GGUF"})
            rows.append(new ExploreRowView(
                ParsedModel(QStringLiteral("acme"), QLatin1String(repo), QString(), Source::huggingFace), 1000,
                rowWidth, sizeColumn, DownloadState::notStarted()));
        stack->appendRows({rows.at(0), rows.at(1)});
        panel.setContent(stack);
        panel.popup(QRect(), QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QLineEdit* search = panel.searchField()->searchField();
        QTRY_COMPARE(QApplication::focusWidget(), search);
        QWindow* window = panel.windowHandle();
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), panel.tabSwitcher());
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rows.at(1)->downloadButton());
        // Space on it asks for the download, as a click does.
        QSignalSpy downloads(rows.at(1), &ExploreRowView::downloadRequested);
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(downloads.count(), 1);
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), search);
        // Return on the focused tab switcher picks the other tab.
        QSignalSpy tabs(panel.tabSwitcher(), &TabSwitcherView::tabSelected);
        QTest::keyClick(window, Qt::Key_Tab);
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(tabs.count(), 1);
        QCOMPARE(tabs.at(0).at(0).value<Tab>(), Tab::local);
    }

    void focusedButtonsActOnSpaceAndReturn_data()
    {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("reported");
        QTest::newRow("Return on the fold button") << 2 << int(Qt::Key_Return) << "titleClicked";
        QTest::newRow("Space on the size sort") << 3 << int(Qt::Key_Space) << "sizeSortClicked";
        QTest::newRow("Return on the date sort") << 4 << int(Qt::Key_Return) << "dateSortClicked";
        QTest::newRow("Space on the date sort") << 4 << int(Qt::Key_Space) << "dateSortClicked";
        QTest::newRow("Enter on the folder") << 5 << int(Qt::Key_Enter) << "openFolderRequested";
    }

    void focusedButtonsActOnSpaceAndReturn()
    {
        QFETCH(int, tabs);
        QFETCH(int, key);
        QFETCH(QString, reported);
        LocalPanel local(2);
        QVERIFY(local.open());
        QTRY_COMPARE(local.focused(), local.searchLine());
        QStringList heard;
        connect(local.header, &SectionHeaderView::titleClicked, this, [&heard] { heard << "titleClicked"; });
        connect(local.header, &SectionHeaderView::sizeSortClicked, this, [&heard] { heard << "sizeSortClicked"; });
        connect(local.header, &SectionHeaderView::dateSortClicked, this, [&heard] { heard << "dateSortClicked"; });
        connect(local.header, &SectionHeaderView::openFolderRequested, this,
                [&heard] { heard << "openFolderRequested"; });
        QWindow* window = local.panel.windowHandle();
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(window, Qt::Key_Tab);
        QTest::keyClick(window, Qt::Key(key));
        QCOMPARE(heard, QStringList{reported});
    }

    void focusedControlsShowARing_data()
    {
        QTest::addColumn<int>("tabs");
        QTest::newRow("fold button") << 2;
        QTest::newRow("size sort") << 3;
        QTest::newRow("date sort") << 4;
        QTest::newRow("folder") << 5;
    }

    void focusedControlsShowARing()
    {
        QFETCH(int, tabs);
        LocalPanel local(2);
        QVERIFY(local.open());
        QTRY_COMPARE(local.focused(), local.searchLine());
        QWindow* window = local.panel.windowHandle();
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(window, Qt::Key_Tab);
        QWidget* control = local.focused();
        QVERIFY(control && control->parentWidget() == local.header);
        const QImage focused = control->grab().toImage();
        control->clearFocus();
        const QImage unfocused = control->grab().toImage();
        // The ring runs along the control's edge: its corners' middles change colour.
        QVERIFY(focused != unfocused);
        const QPoint edge(control->width() / 2, 0);
        QVERIFY(focused.pixelColor(edge) != unfocused.pixelColor(edge));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestAccessibility test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_accessibility.moc"
