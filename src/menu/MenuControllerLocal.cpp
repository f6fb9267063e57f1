// The Local tab: the two store sections with their rows, sorting, the search filter and the total.

#include "menu/MenuController.h"

#include "catalogue/ModelSort.h"
#include "catalogue/StoreRoots.h"
#include "catalogue/TextRules.h"
#include "menu/MenuItems.h"
#include "menu/SearchMatching.h"
#include "views/DateSortButton.h"
#include "views/ModelMenuItemView.h"
#include "views/SearchFieldView.h"
#include "views/SectionHeaderView.h"
#include "views/SortIconButton.h"
#include "views/TotalRowView.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QWidgetAction>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// A section has a single SortMode, so the name and date modes leave the size button inactive, and
// at most one of the section's two buttons shows a direction.
SortIconButton::SortState sizeStateFor(SortMode mode)
{
    switch (mode) {
    case SortMode::sizeAsc:
        return SortIconButton::SortState::asc;
    case SortMode::sizeDesc:
        return SortIconButton::SortState::desc;
    default:
        return SortIconButton::SortState::inactive;
    }
}

// Ascending means by rising date, so the oldest entry comes first.
DateSortButton::SortState dateStateFor(SortMode mode)
{
    switch (mode) {
    case SortMode::dateOldest:
        return DateSortButton::SortState::asc;
    case SortMode::dateNewest:
        return DateSortButton::SortState::desc;
    default:
        return DateSortButton::SortState::inactive;
    }
}

// Gives null for a null item, for an action that hosts no widget, such as a separator, and for a
// view of another type, so callers need just one check.
template <typename View> View* viewOf(QAction* item)
{
    auto* widgetItem = qobject_cast<QWidgetAction*>(item);
    return widgetItem ? qobject_cast<View*>(widgetItem->defaultWidget()) : nullptr;
}

// Items are null when the last build had no use for them, as with a "No models" row in a filled
// section, or once they have been deleted.
void setItemVisible(const QPointer<QAction>& item, bool visible)
{
    if (item)
        item->setVisible(visible);
}

}   // namespace

// Sorts positions instead of entries and copies the entries out at the end, leaving the input as
// it was. Sorting is stable, so equal entries keep their input order: sizes 5, 9, 5 sorted by
// sizeDesc give the positions 1, 0, 2.
QList<ModelEntry> MenuController::sortedEntries(const QList<ModelEntry>& entries, SortMode mode)
{
    std::vector<qsizetype> order(std::size_t(entries.size()));
    std::iota(order.begin(), order.end(), 0);
    const auto at = [&entries](qsizetype index) -> const ModelEntry& { return entries.at(index); };
    switch (mode) {
    // keys[i] belongs to the entry at position i. Only the positions move during the sort, so the
    // keys stay matched to their entries.
    case SortMode::name: {
        // Each key composed once, not on every comparison.
        std::vector<QString> keys;
        keys.reserve(order.size());
        for (const ModelEntry& entry : entries)
            keys.push_back(canonicalComposition(nameSortKey(entry.model)));
        std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
            return compareCodePointsOfComposed(keys[std::size_t(a)], keys[std::size_t(b)]) < 0;
        });
        break;
    }
    case SortMode::sizeAsc:
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return at(a).bytes < at(b).bytes; });
        break;
    // Descending order has its own comparison and is not the ascending result reversed, which
    // would also turn round the entries of equal size.
    case SortMode::sizeDesc:
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return at(a).bytes > at(b).bytes; });
        break;
    case SortMode::dateOldest:
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return at(a).dateAdded < at(b).dateAdded; });
        break;
    case SortMode::dateNewest:
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return at(a).dateAdded > at(b).dateAdded; });
        break;
    }
    QList<ModelEntry> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype index : order)
        sorted.append(entries.at(index));
    return sorted;
}

// Besides making the item it records it in rows, the list applySearch filters and adds up. Whoever
// rebuilds a section must first remove its old records, or their bytes would be counted twice.
// Placing the item in the menu is left to the caller.
QAction* MenuController::makeRowItem(const ModelEntry& entry, qreal rowWidth)
{
    auto* view =
        new ModelMenuItemView(entry.model, entry.bytes, entry.loaded, int(rowWidth), int(currentSizeColumnWidth));
    view->setObjectName(QStringLiteral("modelRow"));
    QAction* item = makeViewItem(view, menuWidget.get());
    rows.append(RowEntry{item, entry.model, entry.bytes});
    return item;
}

QAction* MenuController::makeSectionHeader(Source source, qreal rowWidth)
{
    // The list and the sort mode are read at the time of the call, so the count and the button
    // states are those of this moment; updateSortButtons brings the buttons up to date later.
    const bool lm = source == Source::lmStudio;
    const QList<ModelEntry>& list = lm ? lmEntries : hfEntries;
    const SortMode mode = lm ? lmSortMode : hfSortMode;
    auto* header = new SectionHeaderView(lm ? QStringLiteral("LM Studio") : QStringLiteral("Hugging Face"),
                                         int(list.size()), lm ? lmStudioRoot() : hubCacheRoot(), menuWidget.get(),
                                         int(rowWidth), sizeStateFor(mode), dateStateFor(mode), list.size() > 1);
    header->setObjectName(lm ? QStringLiteral("lmStudioHeader") : QStringLiteral("huggingFaceHeader"));
    // The callbacks are plain function members and not Qt connections, so nothing disconnects them
    // when the controller goes. The guarded pointer turns a later click into no action.
    QPointer<MenuController> self(this);
    header->onSizeSortClicked = [self, source] {
        if (self)
            self->sizeSortRequested(source);
    };
    header->onDateSortClicked = [self, source] {
        if (self)
            self->dateSortRequested(source);
    };
    return makeViewItem(header, menuWidget.get());
}

// Returns the items in menu order without adding them to the menu. resortSection depends on this
// order: the middle separator ends the first section, and the first separator after the second
// header ends the other.
QList<QAction*> MenuController::buildLocalItems(qreal rowWidth)
{
    rows.clear();
    QList<QAction*> items;
    // Beyond the model rows there are at most eight items, when both sections are empty, so the
    // nine spare places avoid growing the list.
    items.reserve(lmEntries.size() + hfEntries.size() + 9);

    // These two are set only for an empty section. Without the reset they could still point to
    // items of an earlier build.
    lmEmptyItem.clear();
    hfEmptyItem.clear();

    lmHeaderItem = makeSectionHeader(Source::lmStudio, rowWidth);
    items.append(lmHeaderItem);
    if (lmEntries.isEmpty()) {
        lmEmptyItem = makeInfoItem(QStringLiteral("No models"));
        items.append(lmEmptyItem);
    } else {
        for (const ModelEntry& entry : sortedEntries(lmEntries, lmSortMode))
            items.append(makeRowItem(entry, rowWidth));
    }

    middleSeparator = makeSeparatorItem(menuWidget.get());
    items.append(middleSeparator);

    hfHeaderItem = makeSectionHeader(Source::huggingFace, rowWidth);
    items.append(hfHeaderItem);
    if (hfEntries.isEmpty()) {
        hfEmptyItem = makeInfoItem(QStringLiteral("No models"));
        items.append(hfEmptyItem);
    } else {
        for (const ModelEntry& entry : sortedEntries(hfEntries, hfSortMode))
            items.append(makeRowItem(entry, rowWidth));
    }

    totalSeparator = makeSeparatorItem(menuWidget.get());
    items.append(totalSeparator);

    auto* total = new TotalRowView(totalBytesCached, int(rowWidth));
    total->setObjectName(QStringLiteral("totalRow"));
    totalRowItem = makeViewItem(total, menuWidget.get());
    items.append(totalRowItem);

    // Always built, but hidden, so that applySearch can switch it on without changing the menu's
    // structure.
    noResultsItem = makeInfoItem(QStringLiteral("No results found"));
    noResultsItem->setVisible(false);
    items.append(noResultsItem);
    return items;
}

// The first click gives sizeAsc from whichever other mode was set, and the next gives sizeDesc.
// The mode is stored before the tab check, so the choice holds for the next build even if the
// Local tab is not showing.
void MenuController::sizeSortRequested(Source source)
{
    SortMode& mode = source == Source::lmStudio ? lmSortMode : hfSortMode;
    mode = mode == SortMode::sizeAsc ? SortMode::sizeDesc : SortMode::sizeAsc;
    if (currentTab != Tab::local)
        return;
    resortSection(source);
    updateSortButtons(source);
}

// Works like the size button: dateOldest comes first, then dateNewest. Both buttons write the same
// mode, so choosing a date order ends a size order.
void MenuController::dateSortRequested(Source source)
{
    SortMode& mode = source == Source::lmStudio ? lmSortMode : hfSortMode;
    mode = mode == SortMode::dateOldest ? SortMode::dateNewest : SortMode::dateOldest;
    if (currentTab != Tab::local)
        return;
    resortSection(source);
    updateSortButtons(source);
}

// Replaces one section's rows in place, leaving the other section and the headers alone. With the
// header at position 2 and its closing separator at 6, h is 2 and e is 6, so the 6 - 2 - 1 = 3
// items at positions 3 to 5 are replaced.
void MenuController::resortSection(Source source)
{
    const bool lm = source == Source::lmStudio;
    QAction* header = lm ? lmHeaderItem.data() : hfHeaderItem.data();
    if (!header)
        return;
    const QList<QAction*> current = menuWidget->actions();
    const qsizetype h = current.indexOf(header);
    if (h < 0)
        return;
    // e is the position just past the section. It starts at the end of the menu and moves up once
    // the closing separator is found.
    qsizetype e = current.size();
    if (lm) {
        e = middleSeparator ? current.indexOf(middleSeparator.data()) : -1;
        if (e < 0)
            e = current.size();
    } else {
        for (qsizetype index = h + 1; index < current.size(); ++index) {
            if (current.at(index)->isSeparator()) {
                e = index;
                break;
            }
        }
    }
    // A boundary found above the header would give a negative length; this makes the range empty
    // instead.
    if (e <= h)
        e = h + 1;
    // The header, whose sort buttons call this, stays; only the rows below it go.
    deleteItems(current.mid(h + 1, e - h - 1));
    // The old records must go before makeRowItem adds the new ones. The new ones land at the end
    // of rows, out of menu order, which applySearch does not mind because it treats each row by
    // itself.
    rows.removeIf([source](const RowEntry& row) { return row.model.source() == source; });

    const QList<ModelEntry>& list = lm ? lmEntries : hfEntries;
    QList<QAction*> items;
    if (!list.isEmpty()) {
        for (const ModelEntry& entry : sortedEntries(list, lm ? lmSortMode : hfSortMode))
            items.append(makeRowItem(entry, currentRowWidth));
    } else {
        QAction* empty = makeInfoItem(QStringLiteral("No models"));
        (lm ? lmEmptyItem : hfEmptyItem) = empty;
        items.append(empty);
    }
    // The list is read again because the deletion shifted the positions. The item now following
    // the header is the one the new rows go in front of.
    const QList<QAction*> after = menuWidget->actions();
    const qsizetype insertAt = after.indexOf(header) + 1;
    if (insertAt < after.size())
        menuWidget->insertActions(after.at(insertAt), items);
    else
        menuWidget->addActions(items);

    // The new items have not been through the filter, so an active search is applied again;
    // otherwise rows that do not match would reappear after a sort.
    if (searchFieldView && !searchFieldView->searchField()->text().isEmpty())
        applySearch(searchFieldView->searchField()->text());
}

// Changes the buttons of the existing header, which resortSection leaves in place, so the mode
// must already be stored when this is called.
void MenuController::updateSortButtons(Source source)
{
    const bool lm = source == Source::lmStudio;
    auto* header = viewOf<SectionHeaderView>(lm ? lmHeaderItem.data() : hfHeaderItem.data());
    if (!header)
        return;
    const SortMode mode = lm ? lmSortMode : hfSortMode;
    header->sizeButton()->setSortState(sizeStateFor(mode));
    header->sizeButton()->updateAppearance();
    header->dateButton()->setSortState(dateStateFor(mode));
    header->dateButton()->updateAppearance();
}

// Filters by hiding items, never by removing them, so clearing the query brings everything back in
// the current order. One pass decides each row and gathers what the section headers and the total
// need.
void MenuController::applySearch(const QString& query)
{
    if (currentTab != Tab::local)
        return;
    const QStringList tokens = searchTokens(query);
    qint64 visibleBytes = 0;
    bool lmNone = true;
    bool hfNone = true;
    for (const RowEntry& row : std::as_const(rows)) {
        const bool matches = tokens.isEmpty() || matchesTokens(tokens, searchTexts(row.model));
        if (row.item)
            row.item->setVisible(matches);
        if (!matches)
            continue;
        // Only matching rows count: of rows with 4, 2 and 3 bytes, where the first and last match,
        // the total shows 7.
        visibleBytes += row.bytes;
        (row.model.source() == Source::lmStudio ? lmNone : hfNone) = false;
    }

    // Stays unset when nothing matches, since the total row is then hidden and needs no new
    // number.
    std::optional<qint64> shownTotal;
    if (tokens.isEmpty()) {
        for (const QPointer<QAction>* item : {&lmHeaderItem, &hfHeaderItem, &middleSeparator, &lmEmptyItem,
                                              &hfEmptyItem, &totalSeparator, &totalRowItem})
            setItemVisible(*item, true);
        setItemVisible(noResultsItem, false);
        // The full total comes from the same cached value buildLocalItems used, so clearing the
        // search restores the figure shown before it.
        shownTotal = totalBytesCached;
    } else if (lmNone && hfNone) {
        for (const QPointer<QAction>* item : {&lmHeaderItem, &hfHeaderItem, &middleSeparator, &lmEmptyItem,
                                              &hfEmptyItem, &totalSeparator, &totalRowItem})
            setItemVisible(*item, false);
        setItemVisible(noResultsItem, true);
    } else {
        setItemVisible(lmHeaderItem, !lmNone);
        setItemVisible(hfHeaderItem, !hfNone);
        // The separator is wanted only between two visible sections; with matches in one section
        // alone it would stand at that section's edge.
        setItemVisible(middleSeparator, !lmNone && !hfNone);
        // An empty section has no matches, so its header is hidden during a search and its "No
        // models" row has to go with it.
        setItemVisible(lmEmptyItem, false);
        setItemVisible(hfEmptyItem, false);
        setItemVisible(totalSeparator, true);
        setItemVisible(totalRowItem, true);
        setItemVisible(noResultsItem, false);
        shownTotal = visibleBytes;
    }
    if (shownTotal) {
        if (auto* total = viewOf<TotalRowView>(totalRowItem.data()))
            total->updateTotal(*shownTotal);
    }
}
