#pragma once

#include "catalogue/ModelEntry.h"
#include "catalogue/ParsedModel.h"
#include "catalogue/SortMode.h"
#include "catalogue/Tab.h"
#include "hub/HFModelSummary.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class BackgroundTask;
class ExploreRowView;
class QAction;
class QMenu;
class QStyle;
class SearchFieldView;
struct Notification;

// Owns the application's one menu and rebuilds it on every opening: both stores are scanned again,
// LM Studio is asked which models are loaded, the texts are measured to fix one row width for every
// row, and the frame (tabs, search field, content separators, quit item) is built with the current
// tab's content between the two content separators. Later events (sorting, searching, switching
// tabs, hub results, finished downloads) replace only the content or one section.
//
// Everything runs on the main thread. Views and network calls reach the controller through weak
// references, so a destroyed controller is never called back. Network work started from the menu
// (hub searches, size and avatar lookups) keeps running after the menu closes and updates the items
// of the closed menu, which the next opening replaces.
class MenuController : public QObject {
    Q_OBJECT
public:
    // One model row of the Local content.
    struct RowEntry {
        QPointer<QAction> item;
        ParsedModel model;
        qint64 bytes = 0;
    };

    // What the Explore tab shows under its title.
    struct ExploreState {
        enum class Kind { results, error, idle, loading };
        Kind kind = Kind::idle;
        QList<HFModelSummary> results;   // results only, in the hub's order
        QString message;   // error only

        static ExploreState idle() { return {}; }
        static ExploreState loading() { return {Kind::loading, {}, {}}; }
        static ExploreState withResults(QList<HFModelSummary> list) { return {Kind::results, std::move(list), {}}; }
        static ExploreState withError(QString text) { return {Kind::error, {}, std::move(text)}; }
    };

    // A publisher's avatar as the hub gave it: a null image when there is none or it failed to load.
    struct AvatarEntry {
        QImage image;
        std::optional<QString> fullName;
    };

    static constexpr std::chrono::milliseconds defaultSearchDebounce{350};
    static constexpr int exploreResultLimit = 30;

    explicit MenuController(QObject* parent = nullptr);
    ~MenuController() override;

    // Created once with the controller and never replaced; the controller owns it.
    QMenu* menu() const;

    // The full rebuild of an opening (also called by aboutToShow).
    void rebuildMenu();
    // Scans both stores, asks LM Studio for loaded models and sums the total; the menu is untouched.
    void reloadEntries();

    // The Local content in menu order; fills rows and the section item fields.
    QList<QAction*> buildLocalItems(qreal rowWidth);
    // The Explore content in menu order; refills exploreRowsByID.
    QList<QAction*> buildExploreItems(qreal rowWidth);
    // Puts items between the two content separators, dropping what was there. Does nothing when the
    // separators are missing from the menu or out of order (the items are then released).
    void replaceContentItems(const QList<QAction*>& items);
    // A disabled one-line text item.
    QAction* makeInfoItem(const QString& text);
    // The Explore title: the text in capitals, small, semibold and letter-spaced.
    QAction* makeExploreTitleItem(const QString& text);

    void tabSelected(Tab tab);
    void searchTextChanged(const QString& text);

    // A sorted copy; stable, so entries that compare equal keep the scanners' order.
    static QList<ModelEntry> sortedEntries(const QList<ModelEntry>& entries, SortMode mode);
    void sizeSortRequested(Source source);
    void dateSortRequested(Source source);
    void resortSection(Source source);
    void updateSortButtons(Source source);
    // Filters the Local rows and section chrome by query and shows the matching total; only on the
    // Local tab.
    void applySearch(const QString& query);

    void startExploreSearch(const QString& query);
    void startEnrichment(const QList<HFModelSummary>& results);

    // Reacts to a finished download by rescanning (and, on the Local tab, rebuilding the content).
    void downloadStateChanged(const Notification& notification);

    // How long typing on the Explore tab must pause before the hub is asked.
    void setSearchDebounce(std::chrono::milliseconds delay) { searchDebounce = delay; }

    // Read access for the application shell and tests.
    Tab tab() const { return currentTab; }
    QString query() const { return searchQuery; }
    qreal rowWidth() const { return currentRowWidth; }
    qreal sizeColumnWidth() const { return currentSizeColumnWidth; }
    SortMode sortMode(Source source) const { return source == Source::lmStudio ? lmSortMode : hfSortMode; }
    qint64 totalBytes() const { return totalBytesCached; }
    const ExploreState& exploreStatus() const { return exploreState; }
    const QList<ModelEntry>& entries(Source source) const { return source == Source::lmStudio ? lmEntries : hfEntries; }
    bool isMenuOpen() const { return menuIsOpen; }
    SearchFieldView* searchField() const;

private:
    void menuAboutToShow();
    void menuAboutToHide();
    QList<ModelEntry> entriesFor(const QList<ParsedModel>& models, const QSet<QString>* loadedIDs) const;
    void measureWidths();
    QAction* makeRowItem(const ModelEntry& entry, qreal rowWidth);
    QAction* makeSectionHeader(Source source, qreal rowWidth);
    void delayedExploreSearch(const QString& text);
    void runExploreSearch(const QString& query, BackgroundTask* task);
    void fetchOwnerAvatar(const QString& owner, BackgroundTask* task);
    void fetchRepoSize(const QString& id, BackgroundTask* task);
    void showAvatarOnRows(const QString& owner, const AvatarEntry& entry);
    void showExploreContent();
    // Deletes items of the menu, each item's view first, and so removes them from the menu. Callers
    // guarantee that no callback of these items is running: the opening's rebuild, and content
    // replaced by the tab switcher, a section header, the search field, a hub answer or a finished
    // download, none of which is among the items it replaces.
    void deleteItems(const QList<QAction*>& items);

    std::unique_ptr<QStyle> menuStyle;   // outlives the menu that uses it
    std::unique_ptr<QMenu> menuWidget;
    QList<RowEntry> rows;
    QPointer<QAction> lmHeaderItem;
    QPointer<QAction> hfHeaderItem;
    QPointer<QAction> middleSeparator;
    QPointer<QAction> lmEmptyItem;
    QPointer<QAction> hfEmptyItem;
    QPointer<SearchFieldView> searchFieldView;
    QPointer<QAction> totalRowItem;
    QPointer<QAction> totalSeparator;
    QPointer<QAction> noResultsItem;
    QPointer<QAction> contentTopSeparator;
    QPointer<QAction> contentBottomSeparator;
    SortMode lmSortMode = SortMode::name;
    SortMode hfSortMode = SortMode::name;
    QList<ModelEntry> lmEntries;
    QList<ModelEntry> hfEntries;
    qint64 totalBytesCached = 0;
    qreal currentRowWidth = 360.0;
    qreal currentSizeColumnWidth = 0;
    Tab currentTab = Tab::local;
    QString searchQuery;
    ExploreState exploreState;
    QPointer<BackgroundTask> exploreSearchTask;
    bool menuIsOpen = false;
    QHash<QString, QPointer<ExploreRowView>> exploreRowsByID;
    QPointer<BackgroundTask> enrichmentTask;
    QHash<QString, AvatarEntry> avatarCache;
    QHash<QString, qint64> sizeCache;

    std::chrono::milliseconds searchDebounce = defaultSearchDebounce;
};
