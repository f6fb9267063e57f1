#include "menu/LocalContent.h"

#include "catalogue/ModelKey.h"
#include "catalogue/SaturatingSum.h"
#include "catalogue/StoreRoots.h"
#include "menu/MenuRows.h"
#include "menustate/LocalState.h"
#include "menustate/SearchMatching.h"
#include "platform/Clipboard.h"
#include "platform/Workspace.h"
#include "views/DateSortButton.h"
#include "views/ModelMenuItemView.h"
#include "views/RowStack.h"
#include "views/SectionHeaderView.h"
#include "views/SeparatorView.h"
#include "views/SortIconButton.h"
#include "views/TextRowView.h"
#include "views/TotalRowView.h"

#include <QHash>

namespace {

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

}   // namespace

LocalContent::LocalContent(LocalState& localState, const RowWidths& rowWidths, QObject* parent)
    : QObject(parent), state(localState), widths(rowWidths), builtGeneration(localState.generation()),
      rowStack(new RowStack(int(rowWidths.row)))
{
    const int width = int(widths.row);
    QList<QWidget*> items;
    items.reserve(state.entries(Source::lmStudio).size() + state.entries(Source::huggingFace).size() + 9);
    appendSection(Source::lmStudio, items);
    middleSeparator = new SeparatorView(width);
    items.append(middleSeparator);
    appendSection(Source::huggingFace, items);
    totalSeparator = new SeparatorView(width);
    items.append(totalSeparator);
    totalRowItem = new TotalRowView(state.totalBytes(), width);
    items.append(totalRowItem);
    noResultsItem = makeInfoRow(QStringLiteral("No results found"), width);
    noResultsItem->setVisible(false);
    items.append(noResultsItem);
    rowStack->appendRows(items);
}

bool LocalContent::isCurrent(const RowWidths& current) const
{
    return rowStack && builtGeneration == state.generation() && widths.row == current.row &&
           widths.sizeColumn == current.sizeColumn;
}

QWidget* LocalContent::makeSectionHeader(Source source)
{
    const bool lm = source == Source::lmStudio;
    const qsizetype count = state.entries(source).size();
    const SortMode mode = state.sortMode(source);
    const QString root = lm ? lmStudioRoot() : hubCacheRoot();
    auto* header = new SectionHeaderView(lm ? QStringLiteral("LM Studio") : QStringLiteral("Hugging Face"), count, root,
                                         int(widths.row), sizeStateFor(mode), dateStateFor(mode), count > 1);
    header->setObjectName(lm ? QStringLiteral("lmStudioHeader") : QStringLiteral("huggingFaceHeader"));
    connect(header, &SectionHeaderView::sizeSortClicked, this, [this, source] { state.sizeSortRequested(source); });
    connect(header, &SectionHeaderView::dateSortClicked, this, [this, source] { state.dateSortRequested(source); });
    connect(header, &SectionHeaderView::openFolderRequested, this, [root] { openFolder(root); });
    (lm ? lmHeaderItem : hfHeaderItem) = header;
    return header;
}

void LocalContent::appendSection(Source source, QList<QWidget*>& items)
{
    items.append(makeSectionHeader(source));
    const QList<ModelEntry>& entries = state.entries(source);
    if (entries.isEmpty()) {
        QWidget* empty = makeInfoRow(QStringLiteral("No models"), int(widths.row));
        (source == Source::lmStudio ? lmEmptyItem : hfEmptyItem) = empty;
        items.append(empty);
        return;
    }
    for (const qsizetype index : state.displayOrder(source)) {
        const ModelEntry& entry = entries.at(index);
        ModelMenuItemView* view = makeModelRow(entry);
        rows.append(RowEntry{view, entry.model, entry.bytes, index});
        items.append(view);
    }
}

ModelMenuItemView* LocalContent::makeModelRow(const ModelEntry& entry)
{
    auto* view = new ModelMenuItemView(entry.model, entry.bytes, entry.loaded, int(widths.row), int(widths.sizeColumn));
    connect(view, &ModelMenuItemView::tapped, this, [model = entry.model] { copyPlainText(loadedModelKey(model)); });
    connect(view, &ModelMenuItemView::trashRequested, this,
            [this, view] { Q_EMIT trashRequested(view->model(), view->sizeBytes()); });
    return view;
}

void LocalContent::update()
{
    if (!rowStack)
        return;
    for (const Source source : {Source::lmStudio, Source::huggingFace})
        updateSection(source);
    if (totalRowItem)
        totalRowItem->updateTotal(state.totalBytes());
    builtGeneration = state.generation();
}

void LocalContent::updateSection(Source source)
{
    const QList<ModelEntry>& entries = state.entries(source);
    const bool lm = source == Source::lmStudio;
    // The rows shown now, by folder: a model still there keeps its row (and whatever the user is doing
    // with it), one whose names parse otherwise now gets a new row.
    QHash<QByteArray, ModelMenuItemView*> shown;
    QList<RowEntry> others;
    for (const RowEntry& row : std::as_const(rows)) {
        if (row.model.source() != source)
            others.append(row);
        else if (row.item)
            shown.insert(row.model.nativePath(), row.item);
    }
    QList<RowEntry> sectionRows;
    QList<QWidget*> added;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const ModelEntry& entry = entries.at(index);
        ModelMenuItemView* view = shown.value(entry.model.nativePath());
        if (view && view->model() == entry.model) {
            shown.remove(entry.model.nativePath());
            view->showValues(entry.bytes, entry.loaded);
        } else {
            view = makeModelRow(entry);
            added.append(view);
        }
        sectionRows.append(RowEntry{view, entry.model, entry.bytes, index});
    }
    rowStack->removeRows(QList<QWidget*>(shown.cbegin(), shown.cend()));
    rows = others + sectionRows;

    // The header shows the count, and the sort buttons from two models on: a new one when that changed.
    QPointer<SectionHeaderView>& header = lm ? lmHeaderItem : hfHeaderItem;
    if (header && header->count() != entries.size()) {
        SectionHeaderView* old = header;
        rowStack->replaceRow(old, makeSectionHeader(source));
    }
    if (!header)
        return;
    QPointer<QWidget>& empty = lm ? lmEmptyItem : hfEmptyItem;
    const qsizetype h = rowStack->indexOf(header);
    if (entries.isEmpty() && !empty) {
        empty = makeInfoRow(QStringLiteral("No models"), int(widths.row));
        rowStack->insertRows(h + 1, QList<QWidget*>{empty.data()});
    } else if (!entries.isEmpty() && empty) {
        rowStack->removeRows(QList<QWidget*>{empty.data()});
    }
    rowStack->insertRows(h + 1, added);
    resortSection(source);
}

void LocalContent::resortSection(Source source)
{
    SectionHeaderView* header = source == Source::lmStudio ? lmHeaderItem.data() : hfHeaderItem.data();
    if (!header || !rowStack)
        return;
    const qsizetype h = rowStack->indexOf(header);
    if (h < 0)
        return;
    // The section's rows stay the same widgets; only their order changes, so a re-sort keeps each
    // row's filter state and costs one layout.
    QHash<qsizetype, ModelMenuItemView*> byEntry;
    for (const RowEntry& row : std::as_const(rows)) {
        if (row.model.source() == source && row.item)
            byEntry.insert(row.entryIndex, row.item);
    }
    QList<QWidget*> order;
    for (const qsizetype index : state.displayOrder(source)) {
        if (ModelMenuItemView* view = byEntry.value(index))
            order.append(view);
    }
    if (order.size() != byEntry.size())
        return;
    rowStack->reorderRows(h + 1, order);
}

void LocalContent::updateSortButtons(Source source)
{
    SectionHeaderView* header = source == Source::lmStudio ? lmHeaderItem.data() : hfHeaderItem.data();
    if (!header)
        return;
    const SortMode mode = state.sortMode(source);
    header->sizeButton()->setSortState(sizeStateFor(mode));
    header->sizeButton()->updateAppearance();
    header->dateButton()->setSortState(dateStateFor(mode));
    header->dateButton()->updateAppearance();
}

void LocalContent::setVisible(QWidget* row, bool visible)
{
    if (rowStack && row)
        rowStack->setRowVisible(row, visible);
}

void LocalContent::applySearch(const QString& query)
{
    const QStringList tokens = searchTokens(query);
    qint64 visibleBytes = 0;
    bool lmNone = true;
    bool hfNone = true;
    for (const RowEntry& row : std::as_const(rows)) {
        const bool matches = state.matches(row.model.source(), row.entryIndex, tokens);
        setVisible(row.item, matches);
        if (!matches)
            continue;
        visibleBytes = saturatingAdd(visibleBytes, row.bytes);
        (row.model.source() == Source::lmStudio ? lmNone : hfNone) = false;
    }
    const LocalState::Chrome chrome = state.chromeFor(!tokens.isEmpty(), lmNone, hfNone, visibleBytes);
    setVisible(lmHeaderItem, chrome.lmHeader);
    setVisible(hfHeaderItem, chrome.hfHeader);
    setVisible(middleSeparator, chrome.middleSeparator);
    setVisible(lmEmptyItem, chrome.emptyItems);
    setVisible(hfEmptyItem, chrome.emptyItems);
    setVisible(totalSeparator, chrome.totalRow);
    setVisible(totalRowItem, chrome.totalRow);
    setVisible(noResultsItem, chrome.noResults);
    if (chrome.shownTotal && totalRowItem)
        totalRowItem->updateTotal(*chrome.shownTotal);
}
