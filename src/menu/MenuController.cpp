#include "menu/MenuController.h"

#include "catalogue/Catalogue.h"
#include "download/DownloadManager.h"
#include "menu/DownloadNotice.h"
#include "menu/ExploreContent.h"
#include "menu/LocalContent.h"
#include "menu/MenuRows.h"
#include "menu/ModelTrashFlow.h"
#include "platform/Alerts.h"
#include "platform/Autostart.h"
#include "platform/DelayedStep.h"
#include "platform/Preferences.h"
#include "views/CommandRowView.h"
#include "views/ExploreRowView.h"
#include "views/MenuPanel.h"
#include "views/RowStack.h"
#include "views/SearchFieldView.h"
#include "views/TabSwitcherView.h"
#include "views/TextRowView.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace {

// What one turn of the event loop does of the preparation of new entries: the entries measured, texts
// shaped, search texts or rows made (up to some 5 µs each), so a turn stays within a few milliseconds
// whatever the number of models.
constexpr qsizetype preparedPerTurn = 500;
// Up to this many models the preparation is done at once (a few milliseconds), as the entries arrive.
constexpr qsizetype modelsShownAtOnce = 400;

// Where the user's choice to fold a section is remembered.
QString collapsedKey(Source source)
{
    return QStringLiteral("collapsedSections/") + storeName(source);
}

}   // namespace

MenuController::MenuController(DownloadManager& downloadManager, Catalogue& storeCatalogue, QObject* parent)
    : QObject(parent), downloads(downloadManager), catalogue(storeCatalogue), local(storeCatalogue),
      explore([this](const QString& query) { return currentTab == Tab::explore && query == searchQuery; }),
      panel(std::make_unique<MenuPanel>())
{
    connect(panel.get(), &MenuPanel::aboutToShow, this, &MenuController::menuAboutToShow);
    connect(panel.get(), &MenuPanel::aboutToHide, this, [this] {
        menuIsOpen = false;
        pendingReveal.clear();
    });
    // exit, not quit: quit first asks every window to close and gives up when one declines, and the
    // panel declines (a close only hides it), so an open panel made Quit fail now and then.
    connect(panel.get(), &MenuPanel::quitRequested, this, [] { QCoreApplication::exit(0); });
    connect(panel->startAtLoginRow(), &CommandRowView::activated, this, &MenuController::toggleStartAtLogin);

    connect(&local, &LocalState::sortModeChanged, this, &MenuController::sortModeChanged);
    for (const Source source : {Source::lmStudio, Source::huggingFace, Source::ollama})
        local.setCollapsed(source, preferenceBool(collapsedKey(source)));
    connect(&local, &LocalState::collapsedChanged, this, &MenuController::collapsedChanged);
    connect(&local, &LocalState::entriesChanged, this, &MenuController::entriesChanged);
    connect(&local, &LocalState::sizesChanged, this, &MenuController::sizesChanged);
    connect(&explore, &ExploreSession::stateChanged, this, &MenuController::showExploreContent);
    connect(&downloads, &DownloadManager::stateChanged, this, &MenuController::downloadStateChanged);
    // Zero: the next part runs once the events waiting now (a keystroke, a paint) have been handled.
    preparing.setInterval(0);
    connect(&preparing, &QTimer::timeout, this, [this] { prepareEntries(preparedPerTurn); });
}

MenuController::~MenuController()
{
    // The contents hold weak references to rows the panel owns: they go before it.
    exploreContent.reset();
    localContent.reset();
    discardParkedLocalContent();
    discardPreparedContent();
}

namespace {

// The models of every section the Local tab shows, whose widths the rows share.
QList<const QList<ModelEntry>*> shownEntries(const LocalState& local)
{
    QList<const QList<ModelEntry>*> sections;
    for (const Source source : local.sections())
        sections.append(&local.entries(source));
    return sections;
}

RowWidths measuredWidths(const LocalState& local)
{
    return RowWidths::measure(shownEntries(local));
}

}   // namespace

void MenuController::menuAboutToShow()
{
    // One preparation per opening: a second update request while the same opening lasts is ignored.
    if (menuIsOpen)
        return;
    menuIsOpen = true;
    // The opening shows the newest entries complete.
    finishPreparing();
    // What the catalogue holds shows at once; what the refresh finds changes the open panel in place.
    catalogue.refresh();
    panel->startAtLoginRow()->setChecked(Autostart::isEnabled());
    if (!panel->tabSwitcher() || (currentTab == Tab::local && widthsChanged())) {
        rebuildMenu();
        return;
    }
    if (currentTab == Tab::explore)
        explore.startExploreSearch(searchQuery);
    panel->refit();
    if (!pendingReveal.isEmpty())
        runAfter(0, this, [this] { highlightRevealedRow(); });
}

void MenuController::rebuildMenu()
{
    // Measured already when the entries changed and the rebuild follows from it.
    if (measuredGeneration != local.generation())
        rowWidths = measuredWidths(local);
    measuredGeneration = local.generation();
    builtWidths = rowWidths;
    const int width = int(rowWidths.row);

    auto* tabs = new TabSwitcherView(currentTab, width);
    connect(tabs, &TabSwitcherView::tabSelected, this, &MenuController::tabSelected);
    auto* search = new SearchFieldView(width);
    // Set before the connection exists, so restoring the text is not taken for typing.
    search->searchField()->setText(searchQuery);
    connect(search, &SearchFieldView::textChanged, this, &MenuController::searchTextChanged);
    const bool typing = panel->isVisible();
    panel->setFrameViews(tabs, search, width);
    if (typing)
        search->searchField()->setFocus(Qt::PopupFocusReason);
    discardParkedLocalContent();
    localContent.reset();

    if (currentTab == Tab::explore) {
        // The search shows "Loading…" at once, through the session's state change.
        explore.startExploreSearch(searchQuery);
    } else {
        exploreContent.reset();
        showLocalContent();
        applySearch(searchQuery);
    }
    panel->refit();
}

bool MenuController::widthsChanged() const
{
    return rowWidths.row != builtWidths.row || rowWidths.sizeColumn != builtWidths.sizeColumn;
}

void MenuController::entriesChanged()
{
    // The Explore tab of a panel not built yet waits for its opening, which starts its search.
    if (!panel->tabSwitcher() && currentTab != Tab::local)
        return;
    // Whatever was being prepared was for entries that are gone.
    discardPreparedContent();
    measuring = std::make_unique<RowWidthsMeasure>(shownEntries(local));
    qsizetype models = 0;
    for (const QList<ModelEntry>* entries : shownEntries(local))
        models += entries->size();
    prepareEntries(models <= modelsShownAtOnce ? std::numeric_limits<qsizetype>::max() : preparedPerTurn);
}

void MenuController::prepareEntries(qsizetype budget)
{
    const qsizetype given = budget;
    if (measuring) {
        if (!measuring->measureMore(budget)) {
            preparing.start();
            return;
        }
        rowWidths = measuring->widths();
        measuredGeneration = local.generation();
        measuring.reset();
        if (needsNewLocalContent()) {
            preparedContent = std::make_unique<LocalContent>(local, rowWidths);
            connect(preparedContent.get(), &LocalContent::trashRequested, this, &MenuController::confirmTrash);
        }
    }
    if (!local.prepareSearchTexts(budget) || (preparedContent && !preparedContent->buildMore(budget))) {
        preparing.start();
        return;
    }
    // Showing the new rows (filtering and laying them out) takes a turn of its own once the
    // preparation has taken several.
    if (preparing.isActive() && budget < given && given == preparedPerTurn)
        return;
    preparing.stop();
    for (const Source source : std::as_const(resortWhenPrepared)) {
        if (!preparedContent)
            break;
        preparedContent->resortSection(source);
        preparedContent->updateSortButtons(source);
    }
    resortWhenPrepared.clear();
    showPreparedEntries();
}

void MenuController::finishPreparing()
{
    if (preparing.isActive())
        prepareEntries(std::numeric_limits<qsizetype>::max());
}

bool MenuController::needsNewLocalContent() const
{
    // What showPreparedEntries() builds anew: the Local rows of a first panel, of other widths, or of a
    // Local tab that shows none.
    return currentTab == Tab::local && (!panel->tabSwitcher() || widthsChanged() || !localContent);
}

void MenuController::discardPreparedContent()
{
    preparing.stop();
    resortWhenPrepared.clear();
    measuring.reset();
    if (preparedContent)
        delete preparedContent->stack();
    preparedContent.reset();
}

void MenuController::showPreparedEntries()
{
    // The Local rows are built ahead of the first opening, while nobody waits, so that it shows them at
    // once.
    if (!panel->tabSwitcher()) {
        if (currentTab == Tab::local)
            rebuildMenu();
        return;
    }
    // Other widths move every column: the panel is built again at the new ones, tab and search kept.
    if (widthsChanged()) {
        // The Explore rows keep the widths they were built at until the Local tab shows again.
        discardParkedLocalContent();
        if (currentTab == Tab::local)
            rebuildMenu();
        return;
    }
    discardParkedLocalContent();
    if (currentTab != Tab::local)
        return;
    if (localContent)
        localContent->update();
    else
        showLocalContent();
    applySearch(searchQuery);
    panel->refit();
}

void MenuController::sizesChanged()
{
    // The Local rows, shown or parked behind the Explore tab, take the new sizes in place (a growing
    // download, every second) without measuring every row again; anything else goes the whole way.
    // Entries being prepared are those of before: they are prepared again.
    if (preparing.isActive()) {
        entriesChanged();
        return;
    }
    if (!panel->tabSwitcher())
        return;
    LocalContent* content = currentTab == Tab::local ? localContent.get() : parkedLocalContent.get();
    if (!content || !content->showSizes()) {
        entriesChanged();
        return;
    }
    if (currentTab == Tab::local) {
        discardParkedLocalContent();
        applySearch(searchQuery);
        // A size sort may have moved rows.
        panel->refit();
    }
}

void MenuController::toggleStartAtLogin()
{
    const std::optional<QString> error = Autostart::setEnabled(!Autostart::isEnabled());
    // The row shows what the autostart folder holds now, whatever happened.
    panel->startAtLoginRow()->setChecked(Autostart::isEnabled());
    if (!error)
        return;
    AlertSpec alert;
    alert.style = AlertSpec::Style::warning;
    alert.messageText = QStringLiteral("Couldn't change Start at login");
    alert.informativeText = *error;
    alert.buttons = {QStringLiteral("OK")};
    showAlert(alert, this, [](int) {});
}

void MenuController::confirmTrash(const ParsedModel& model, qint64 bytes)
{
    panel->close();
    // The confirmation belongs to the application, not to the panel: it stays up even when the panel
    // is rebuilt (and the row dropped) while it is open.
    QObject* application = QCoreApplication::instance();
    runAfter(0, application, [model, bytes, application] { confirmAndTrashModel(model, bytes, application); });
}

void MenuController::parkLocalContent()
{
    discardParkedLocalContent();
    if (localContent && panel->content() == localContent->stack()) {
        panel->takeContent();
        parkedLocalContent = std::move(localContent);
    }
    localContent.reset();
}

void MenuController::discardParkedLocalContent()
{
    if (parkedLocalContent)
        delete parkedLocalContent->stack();
    parkedLocalContent.reset();
}

void MenuController::showLocalContent()
{
    // The rows of the last Local content come back as they were while the entries and widths that
    // built them still hold: a tab round trip then costs no row.
    if (parkedLocalContent && parkedLocalContent->isCurrent(rowWidths)) {
        localContent = std::move(parkedLocalContent);
        panel->setContent(localContent->stack());
        return;
    }
    discardParkedLocalContent();
    if (preparedContent && preparedContent->isCurrent(rowWidths)) {
        localContent = std::move(preparedContent);
        panel->setContent(localContent->stack());
        return;
    }
    if (!catalogue.hasSnapshot()) {
        // The first scan is still reading the disk: say so, and fill the rows in when it is done.
        auto* reading = new RowStack(int(rowWidths.row));
        QWidget* row = makeInfoRow(QStringLiteral("Reading your models…"), int(rowWidths.row));
        reading->appendRows(QList<QWidget*>{row});
        panel->setContent(reading);
        localContent.reset();
        return;
    }
    auto content = std::make_unique<LocalContent>(local, rowWidths);
    connect(content.get(), &LocalContent::trashRequested, this, &MenuController::confirmTrash);
    qsizetype unlimited = std::numeric_limits<qsizetype>::max();
    content->buildMore(unlimited);
    panel->setContent(content->stack());
    localContent = std::move(content);
}

void MenuController::applySearch(const QString& query)
{
    // Rows shown while those of new entries are prepared stand for the entries of before, which the
    // state no longer holds: they keep their filter until the new rows replace them.
    if (currentTab == Tab::local && localContent && localContent->isCurrent(builtWidths))
        localContent->applySearch(query);
}

void MenuController::sortModeChanged(Source source)
{
    // Rows being made follow the order of before, and their header the mode of before: they are put
    // right once made.
    if (preparing.isActive() && preparedContent)
        resortWhenPrepared.insert(source);
    // On another tab only the mode changes; the next Local content is built in it.
    if (currentTab != Tab::local || !localContent) {
        discardParkedLocalContent();
        return;
    }
    localContent->resortSection(source);
    localContent->updateSortButtons(source);
    panel->refit();
}

void MenuController::collapsedChanged(Source source)
{
    setPreferenceBool(collapsedKey(source), local.isCollapsed(source));
    if (currentTab != Tab::local || !localContent)
        return;
    applySearch(searchQuery);
    panel->refit();
}

void MenuController::tabSelected(Tab tab)
{
    if (tab == currentTab)
        return;
    // The tab shown next shows the newest entries.
    finishPreparing();
    currentTab = tab;
    if (tab == Tab::explore) {
        parkLocalContent();
        explore.startExploreSearch(searchQuery);
    } else if (widthsChanged()) {
        rebuildMenu();
        return;
    } else {
        exploreContent.reset();
        showLocalContent();
        applySearch(searchQuery);
    }
    panel->refit();
}

void MenuController::searchTextChanged(const QString& text)
{
    if (text == searchQuery)
        return;
    searchQuery = text;
    if (currentTab == Tab::local) {
        applySearch(text);
        panel->refit();
    } else {
        explore.searchAfterPause(text);
    }
}

void MenuController::downloadStateChanged(const QString& repoID, const DownloadState& state)
{
    // An unfinished repository reads "downloading" on the Local tab only while this app fetches it.
    catalogue.setFetching(repoID, state.isQueued() || state.isDownloading());
    // The new model shows once the refresh has read it: in place on the Local tab, or when it is shown.
    if (state.isCompleted())
        catalogue.refreshAfterChange();
    if (!state.isCompleted() && !state.isFailed())
        return;
    const QString choice = askedChoices.take(repoID);
    // An open panel shows the row's button change; a closed one leaves the user a notice.
    if (!panel->isVisible())
        Q_EMIT downloadEndedUnseen(repoID, downloadNoticeText(repoID, choice, state));
}

void MenuController::revealDownload(const QString& repoID)
{
    finishPreparing();
    pendingReveal = repoID;
    currentTab = Tab::explore;
    searchQuery = repoID;
    // The frame is built again with the Explore tab selected and the id in the search field; its
    // search lists the row. Before the first opening, that opening builds it so.
    exploreContent.reset();
    if (panel->tabSwitcher())
        rebuildMenu();
}

void MenuController::highlightRevealedRow()
{
    if (pendingReveal.isEmpty() || !exploreContent)
        return;
    ExploreRowView* row = exploreContent->row(pendingReveal);
    if (!row)
        return;
    row->showHover();
    // A search the opening starts may list the rows again: the reveal holds until the panel shows one.
    if (panel->isVisible())
        pendingReveal.clear();
}

void MenuController::showExploreContent()
{
    if (currentTab != Tab::explore)
        return;
    auto content = std::make_unique<ExploreContent>(explore, downloads, searchQuery, rowWidths);
    connect(content.get(), &ExploreContent::downloadAsked, this,
            [this](const QString& repoID, const QString& label) { askedChoices.insert(repoID, label); });
    panel->setContent(content->stack());
    exploreContent = std::move(content);
    panel->refit();
    highlightRevealedRow();
}
