#include "menu/MenuController.h"

#include "catalogue/TextRules.h"
#include "download/Download.h"
#include "menu/LocalContent.h"
#include "menu/MenuRows.h"
#include "menu/SearchMatching.h"
#include "platform/Alerts.h"
#include "platform/Autostart.h"
#include "platform/NotificationCenter.h"
#include "views/AuthorAvatarView.h"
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

const QString topModelsTitle = QStringLiteral("HuggingFace · Top Models");
const QString resultsTitle = QStringLiteral("HuggingFace · Results");

void showEntryOn(ExploreRowView* row, const ExploreSession::AvatarEntry& entry)
{
    row->avatarView()->showAvatar(entry.image.isNull() ? std::nullopt : std::optional<QImage>(entry.image),
                                  entry.fullName);
}

}   // namespace

MenuController::MenuController(DownloadActions downloadActions, QObject* parent)
    : QObject(parent), downloads(std::move(downloadActions)),
      explore([this](const QString& query) { return currentTab == Tab::explore && query == searchQuery; }),
      panel(std::make_unique<MenuPanel>())
{
    connect(panel.get(), &MenuPanel::aboutToShow, this, &MenuController::menuAboutToShow);
    connect(panel.get(), &MenuPanel::aboutToHide, this, [this] { menuIsOpen = false; });
    panel->onQuit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    panel->startAtLoginRow()->onActivate = [this] { toggleStartAtLogin(); };

    connect(&local, &LocalState::sortModeChanged, this, &MenuController::sortModeChanged);
    connect(&explore, &ExploreSession::stateChanged, this, &MenuController::showExploreContent);
    connect(&explore, &ExploreSession::avatarReady, this, &MenuController::showAvatarOnRows);
    connect(&explore, &ExploreSession::sizeReady, this, &MenuController::showSizeOnRow);

    NotificationCenter::defaultCenter().addObserver(
        downloadStateChangedNotification, this,
        [this](const Notification& notification) { downloadStateChanged(notification); });
}

MenuController::~MenuController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void MenuController::menuAboutToShow()
{
    // One rebuild per opening: a second update request while the same opening lasts is ignored.
    if (menuIsOpen)
        return;
    rebuildMenu();
    menuIsOpen = true;
}

void MenuController::rebuildMenu()
{
    local.reloadEntries();
    rowWidths = RowWidths::measure(local.entries(Source::lmStudio), local.entries(Source::huggingFace));
    const int width = int(rowWidths.row);

    QPointer<MenuController> self(this);
    auto* tabs = new TabSwitcherView(currentTab, width);
    tabs->onSelection = [self](Tab tab) {
        if (self)
            self->tabSelected(tab);
    };
    auto* search = new SearchFieldView(width);
    // Set before onChange exists, so restoring the text is not reported as typing.
    search->searchField()->setText(searchQuery);
    search->onChange = [self](const QString& text) {
        if (self)
            self->searchTextChanged(text);
    };
    panel->setFrameViews(tabs, search, width);
    panel->startAtLoginRow()->setChecked(Autostart::isEnabled());
    discardParkedLocalContent();

    if (currentTab == Tab::explore) {
        // The search shows "Loading…" at once, through the session's state change.
        localContent.reset();
        explore.startExploreSearch(searchQuery);
    } else {
        showLocalContent();
        if (!searchQuery.isEmpty())
            applySearch(searchQuery);
    }
    panel->refit();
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
    QPointer<MenuController> self(this);
    LocalContent::Callbacks callbacks;
    callbacks.onSizeSortClicked = [self](Source source) {
        if (self)
            self->local.sizeSortRequested(source);
    };
    callbacks.onDateSortClicked = [self](Source source) {
        if (self)
            self->local.dateSortRequested(source);
    };
    localContent = std::make_unique<LocalContent>(local, rowWidths, std::move(callbacks));
    panel->setContent(localContent->stack());
}

void MenuController::applySearch(const QString& query)
{
    if (currentTab == Tab::local && localContent)
        localContent->applySearch(query);
}

void MenuController::sortModeChanged(Source source)
{
    // On another tab only the mode changes; the next Local content is built in it.
    if (currentTab != Tab::local || !localContent) {
        discardParkedLocalContent();
        return;
    }
    localContent->resortSection(source);
    localContent->updateSortButtons(source);
    panel->refit();
}

void MenuController::tabSelected(Tab tab)
{
    if (tab == currentTab)
        return;
    currentTab = tab;
    if (tab == Tab::explore) {
        parkLocalContent();
        explore.startExploreSearch(searchQuery);
    } else {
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

void MenuController::downloadStateChanged(const Notification& notification)
{
    const auto found = notification.userInfo.constFind(downloadStateKey);
    if (found == notification.userInfo.constEnd() || found->metaType() != QMetaType::fromType<DownloadState>())
        return;
    if (!found->value<DownloadState>().isCompleted())
        return;
    local.reloadEntries();
    if (currentTab != Tab::local)
        return;
    // The widths of the last rebuild stay; the next opening measures again.
    showLocalContent();
    applySearch(searchQuery);
    panel->refit();
}

RowStack* MenuController::buildExploreItems()
{
    exploreRowsByID.clear();
    const int width = int(rowWidths.row);
    QList<QWidget*> items;
    items.append(makeExploreTitleRow(trimmedWhitespace(searchQuery).isEmpty() ? topModelsTitle : resultsTitle, width));
    const ExploreSession::ExploreState& state = explore.state();
    switch (state.kind) {
    case ExploreSession::ExploreState::Kind::idle:
    case ExploreSession::ExploreState::Kind::loading:
        items.append(makeInfoRow(QStringLiteral("Loading…"), width));
        break;
    case ExploreSession::ExploreState::Kind::error:
        items.append(makeInfoRow(state.message, width));
        break;
    case ExploreSession::ExploreState::Kind::results:
        if (state.results.isEmpty())
            items.append(makeInfoRow(QStringLiteral("No results"), width));
        for (const HFModelSummary& summary : state.results) {
            const QString owner = ownerOf(summary.id);
            const ParsedModel model(owner, repoPartOf(summary.id), QString(), Source::huggingFace, summary.tags);
            auto* row =
                new ExploreRowView(model, explore.cachedSize(summary.id), width, int(rowWidths.sizeColumn), downloads);
            if (const auto avatar = explore.cachedAvatar(owner))
                showEntryOn(row, *avatar);
            items.append(row);
            exploreRowsByID.insert(summary.id, row);
        }
        break;
    }
    auto* stack = new RowStack(width);
    stack->appendRows(items);
    return stack;
}

void MenuController::showExploreContent()
{
    if (currentTab != Tab::explore)
        return;
    panel->setContent(buildExploreItems());
    panel->refit();
}

void MenuController::showAvatarOnRows(const QString& owner, const ExploreSession::AvatarEntry& entry)
{
    const QString prefix = owner + QLatin1Char('/');
    for (auto it = exploreRowsByID.constBegin(); it != exploreRowsByID.constEnd(); ++it) {
        if (it.key().startsWith(prefix) && it.value())
            showEntryOn(it.value(), entry);
    }
}

void MenuController::showSizeOnRow(const QString& repoID, qint64 bytes)
{
    const auto row = exploreRowsByID.constFind(repoID);
    if (row == exploreRowsByID.constEnd() || !*row)
        return;
    (*row)->setSizeBytes(bytes);
    (*row)->refreshContent();
}
