#include "menu/MenuController.h"

#include "catalogue/FolderMeasure.h"
#include "catalogue/LoadedModelProbe.h"
#include "catalogue/LocalScanners.h"
#include "catalogue/ModelKey.h"
#include "download/Download.h"
#include "menu/BackgroundTask.h"
#include "menu/MenuItems.h"
#include "menu/MenuStyle.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"
#include "platform/NotificationCenter.h"
#include "views/ModelMenuItemView.h"
#include "views/SearchFieldView.h"
#include "views/TabSwitcherView.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QShortcut>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace {

// Column and row geometry of the menu, in logical pixels.
constexpr qreal minimumSizeColumn = 40;
constexpr qreal sizeColumnPadding = 6;
constexpr qreal emptyNameColumn = 240;
constexpr qreal maximumNameWidth = 280;
constexpr qreal nameColumnExtras = 14 + 8 + 8 + 10;   // leading inset, dot and the gaps around it
constexpr qreal columnGap = 14;
constexpr qreal trailingInset = 14;
constexpr qreal minimumRowWidth = 340;
constexpr qreal maximumRowWidth = 580;

// WORKAROUND: text typed while the menu is open reaches the search field only if the field is
// focused after the menu window is shown; focusing it from aboutToShow is too early.
constexpr int focusDelayMs = 20;

QKeySequence quitKey()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Q);
}

qreal ceilWidth(const AttributedText& text)
{
    return std::ceil(text.width());
}

}   // namespace

MenuController::MenuController(QObject* parent)
    : QObject(parent), menuStyle(std::make_unique<MenuStyle>()), menuWidget(std::make_unique<QMenu>())
{
    menuWidget->setObjectName(QStringLiteral("larkspanMenu"));
    menuWidget->setStyle(menuStyle.get());
    menuWidget->setSeparatorsCollapsible(false);
    connect(menuWidget.get(), &QMenu::aboutToShow, this, &MenuController::menuAboutToShow);
    connect(menuWidget.get(), &QMenu::aboutToHide, this, &MenuController::menuAboutToHide);
    auto* quitShortcut = new QShortcut(quitKey(), menuWidget.get());
    quitShortcut->setObjectName(QStringLiteral("quitShortcut"));
    connect(quitShortcut, &QShortcut::activated, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    NotificationCenter::defaultCenter().addObserver(
        downloadStateChangedNotification, this,
        [this](const Notification& notification) { downloadStateChanged(notification); });
}

MenuController::~MenuController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    if (exploreSearchTask)
        exploreSearchTask->cancel();
    if (enrichmentTask)
        enrichmentTask->cancel();
}

QMenu* MenuController::menu() const
{
    return menuWidget.get();
}

SearchFieldView* MenuController::searchField() const
{
    return searchFieldView;
}

void MenuController::menuAboutToShow()
{
    // One rebuild per opening: a second update request while the same opening lasts is ignored.
    if (menuIsOpen)
        return;
    rebuildMenu();
    menuIsOpen = true;
    QPointer<MenuController> self(this);
    QTimer::singleShot(focusDelayMs, this, [self] {
        if (self && self->searchFieldView && self->menuWidget->isVisible())
            self->searchFieldView->searchField()->setFocus(Qt::PopupFocusReason);
    });
}

void MenuController::menuAboutToHide()
{
    menuIsOpen = false;
}

void MenuController::deleteItems(const QList<QAction*>& items)
{
    // Removing an item whose view is still alive makes the menu hand the view back, which reparents it
    // to top level; Qt then walks the menu window's whole focus chain, so clearing n rows would cost
    // n². A view deleted first leaves the chain in constant time, and its item, deleted next, leaves
    // the menu with nothing to hand back. The view is hidden first, while the menu still knows it, so
    // hover and focus move off it before it goes.
    for (QAction* item : items) {
        if (!item)
            continue;
        if (auto* widgetItem = qobject_cast<QWidgetAction*>(item)) {
            if (QWidget* view = widgetItem->defaultWidget()) {
                view->hide();
                delete view;
            }
        }
        delete item;
    }
}

QList<ModelEntry> MenuController::entriesFor(const QList<ParsedModel>& models, const QSet<QString>* loadedIDs) const
{
    QList<ModelEntry> list;
    list.reserve(models.size());
    for (const ParsedModel& model : models) {
        const bool loaded = loadedIDs && loadedIDs->contains(loadedModelKey(model));
        list.append(ModelEntry{model, folderSize(model.nativePath()), folderDateAdded(model.nativePath()), loaded});
    }
    return list;
}

void MenuController::reloadEntries()
{
    const QList<ParsedModel> lmModels = scanLMStudioModels();
    const QList<ParsedModel> hfModels = scanHubCacheModels();
    const QSet<QString> loadedIDs = fetchLoadedModelIDs();
    lmEntries = entriesFor(lmModels, &loadedIDs);
    hfEntries = entriesFor(hfModels, nullptr);
    qint64 total = 0;
    for (const ModelEntry& entry : std::as_const(lmEntries))
        total += entry.bytes;
    for (const ModelEntry& entry : std::as_const(hfEntries))
        total += entry.bytes;
    totalBytesCached = total;
}

void MenuController::measureWidths()
{
    qreal nameMax = 0;
    qreal typeMax = 0;
    qreal sizeMax = 0;
    const bool hasModels = !lmEntries.isEmpty() || !hfEntries.isEmpty();
    for (const QList<ModelEntry>* list : {&lmEntries, &hfEntries}) {
        for (const ModelEntry& entry : *list) {
            nameMax = std::max(nameMax, ceilWidth(ModelMenuItemView::titleText(entry.model, false)));
            if (entry.model.typeLabel())
                typeMax = std::max(typeMax, ceilWidth(ModelMenuItemView::typeText(entry.model, false)));
            sizeMax = std::max(sizeMax, ceilWidth(ModelMenuItemView::sizeText(entry.bytes, false)));
        }
    }
    currentSizeColumnWidth =
        hasModels ? std::ceil(std::max(sizeMax + sizeColumnPadding, minimumSizeColumn)) : minimumSizeColumn;
    const qreal nameColumn = hasModels ? std::min(nameMax, maximumNameWidth) + nameColumnExtras : emptyNameColumn;
    const qreal rawWidth = nameColumn + typeMax + columnGap + currentSizeColumnWidth + trailingInset;
    currentRowWidth = rawWidth >= maximumRowWidth ? maximumRowWidth : std::ceil(std::max(rawWidth, minimumRowWidth));
}

void MenuController::rebuildMenu()
{
    // Runs before the menu is shown (aboutToShow), never from a callback of one of its items.
    deleteItems(menuWidget->actions());
    rows.clear();

    reloadEntries();
    measureWidths();
    const int width = int(currentRowWidth);

    QPointer<MenuController> self(this);
    auto* tabSwitcher = new TabSwitcherView(currentTab, width);
    tabSwitcher->setObjectName(QStringLiteral("tabSwitcher"));
    tabSwitcher->onSelection = [self](Tab tab) {
        if (self)
            self->tabSelected(tab);
    };
    menuWidget->addAction(makeViewItem(tabSwitcher, menuWidget.get()));

    auto* search = new SearchFieldView(width);
    search->setObjectName(QStringLiteral("searchField"));
    // Set before onChange exists, so restoring the text is not reported as typing.
    search->searchField()->setText(searchQuery);
    search->onChange = [self](const QString& text) {
        if (self)
            self->searchTextChanged(text);
    };
    menuWidget->addAction(makeViewItem(search, menuWidget.get()));
    searchFieldView = search;

    contentTopSeparator = makeSeparatorItem(menuWidget.get());
    menuWidget->addAction(contentTopSeparator);
    contentBottomSeparator = makeSeparatorItem(menuWidget.get());
    menuWidget->addAction(contentBottomSeparator);

    // A shortcut on the menu fires the item (an action's own shortcut never fires in a menu that is
    // not attached to a menu bar); the style shows the key in the row.
    auto* quit = new QAction(tr("Quit Larkspan"), menuWidget.get());
    quit->setProperty(MenuStyle::shortcutHintProperty, quitKey().toString(QKeySequence::NativeText));
    quit->setObjectName(QStringLiteral("quitAction"));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    menuWidget->addAction(quit);

    replaceContentItems(currentTab == Tab::explore ? buildExploreItems(currentRowWidth)
                                                   : buildLocalItems(currentRowWidth));

    if (currentTab == Tab::explore)
        startExploreSearch(searchQuery);
    else if (!searchQuery.isEmpty())
        applySearch(searchQuery);
}

void MenuController::replaceContentItems(const QList<QAction*>& items)
{
    const QList<QAction*> current = menuWidget->actions();
    const qsizetype top = contentTopSeparator ? current.indexOf(contentTopSeparator.data()) : -1;
    const qsizetype bottom = contentBottomSeparator ? current.indexOf(contentBottomSeparator.data()) : -1;
    if (top < 0 || top >= bottom) {
        // Nowhere to put them: release them rather than leave orphans owned by the menu.
        for (QAction* item : items)
            item->deleteLater();
        return;
    }
    deleteItems(current.mid(top + 1, bottom - top - 1));
    // Inserting before the bottom separator places the items at top + 1, top + 2, … in list order.
    menuWidget->insertActions(contentBottomSeparator, items);
}

QAction* MenuController::makeInfoItem(const QString& text)
{
    AttributedText title;
    title.append(text, Fonts::system(12), Colors::tertiaryLabel());
    QAction* item = makeTextItem(title, int(currentRowWidth), menuWidget.get());
    item->setObjectName(QStringLiteral("infoItem"));
    return item;
}

void MenuController::tabSelected(Tab tab)
{
    if (tab == currentTab)
        return;
    currentTab = tab;
    replaceContentItems(tab == Tab::explore ? buildExploreItems(currentRowWidth) : buildLocalItems(currentRowWidth));
    if (tab == Tab::explore)
        startExploreSearch(searchQuery);
    else
        applySearch(searchQuery);
}

void MenuController::searchTextChanged(const QString& text)
{
    if (text == searchQuery)
        return;
    searchQuery = text;
    if (currentTab == Tab::local)
        applySearch(text);
    else
        delayedExploreSearch(text);
}

void MenuController::downloadStateChanged(const Notification& notification)
{
    const auto found = notification.userInfo.constFind(downloadStateKey);
    if (found == notification.userInfo.constEnd() || found->metaType() != QMetaType::fromType<DownloadState>())
        return;
    if (!found->value<DownloadState>().isCompleted())
        return;
    reloadEntries();
    if (currentTab != Tab::local)
        return;
    replaceContentItems(buildLocalItems(currentRowWidth));
    applySearch(searchQuery);
}
