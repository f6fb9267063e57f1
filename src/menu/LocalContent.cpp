#include "menu/LocalContent.h"

#include "catalogue/ByteTally.h"
#include "catalogue/ModelKey.h"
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
#include <QSet>

#include <cmath>

namespace {

// The date modes fall to inactive here, as the size modes do in dateStateFor(), so at most one of
// a header's two buttons shows a direction: sizeDesc gives desc here and inactive there.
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

// Ascending means oldest first: dateOldest maps to asc, dateNewest to desc.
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
    rowStack->setAccessibleName(QStringLiteral("Local models"));
    const QList<Source> wanted = state.sections();
    for (const Source source : wanted)
        unbuilt.append(PendingSection{source, {}, 0, false});
}

bool LocalContent::buildMore(qsizetype& budget)
{
    if (built || !rowStack)
        return built;
    QList<QWidget*> items;
    while (!unbuilt.isEmpty()) {
        PendingSection& next = unbuilt.first();
        if (!next.started) {
            next.started = true;
            items.append(sectionStart(next.source, !sections.isEmpty()));
            if (!state.entries(next.source).isEmpty())
                next.order = state.displayOrder(next.source);
        }
        const QList<ModelEntry>& entries = state.entries(next.source);
        for (; next.position < next.order.size() && budget > 0; ++next.position, --budget) {
            const qsizetype index = next.order.at(next.position);
            const ModelEntry& entry = entries.at(index);
            ModelMenuItemView* view = makeModelRow(entry);
            rows.append(RowEntry{view, entry.model, entry.bytes, index});
            items.append(view);
        }
        if (next.position < next.order.size()) {
            rowStack->appendRows(items);
            return false;
        }
        unbuilt.removeFirst();
    }
    const int width = int(widths.row);
    totalSeparator = new SeparatorView(width);
    items.append(totalSeparator);
    totalRowItem = new TotalRowView(state.totalBytes(), width);
    totalRowItem->updateTotal(state.totalBytes(), state.keptTwiceBytes());
    items.append(totalRowItem);
    noResultsItem = makeInfoRow(QStringLiteral("No results found"), width);
    noResultsItem->setVisible(false);
    items.append(noResultsItem);
    rowStack->appendRows(items);
    built = true;
    return true;
}

bool LocalContent::isCurrent(const RowWidths& current) const
{
    return rowStack && built && builtGeneration == state.generation() && widths.row == current.row &&
           widths.sizeColumn == current.sizeColumn;
}

namespace {

QString headerName(Source source)
{
    switch (source) {
    case Source::lmStudio:
        return QStringLiteral("lmStudioHeader");
    case Source::huggingFace:
        return QStringLiteral("huggingFaceHeader");
    case Source::ollama:
        break;
    }
    return QStringLiteral("ollamaHeader");
}

}   // namespace

// The pointer leads into the `sections` list: appending or removing a section can invalidate it,
// so look it up again after either.
LocalContent::Section* LocalContent::sectionOf(Source source)
{
    for (Section& section : sections) {
        if (section.source == source)
            return &section;
    }
    return nullptr;
}

// Also stores the new header in the section's record when there is one. sectionRows() therefore
// appends the record before calling this, and a replacement made in updateSection() is picked up
// the same way.
QWidget* LocalContent::makeSectionHeader(Source source)
{
    const qsizetype count = state.entries(source).size();
    const SortMode mode = state.sortMode(source);
    const QString root = state.root(source);
    auto* header = new SectionHeaderView(storeName(source), count, root, int(widths.row), sizeStateFor(mode),
                                         dateStateFor(mode), count > 1);
    header->setObjectName(headerName(source));
    connect(header, &SectionHeaderView::sizeSortClicked, this, [this, source] { state.sizeSortRequested(source); });
    connect(header, &SectionHeaderView::dateSortClicked, this, [this, source] { state.dateSortRequested(source); });
    // The folder is captured by value, so this header keeps opening the root it was built with;
    // updateSection() builds a new header when the root changes.
    connect(header, &SectionHeaderView::openFolderRequested, this, [root] { openFolder(root); });
    connect(header, &SectionHeaderView::titleClicked, this, [this, source] { state.toggleCollapsed(source); });
    // A header built while its section is folded has to start folded, as a replacement can be made
    // at any update.
    header->setCollapsed(state.isCollapsed(source));
    if (Section* section = sectionOf(source))
        section->header = header;
    return header;
}

QList<QWidget*> LocalContent::sectionStart(Source source, bool separated)
{
    QList<QWidget*> items;
    sections.append(Section{source, nullptr, nullptr, nullptr});
    if (separated) {
        sections.last().separatorBefore = new SeparatorView(int(widths.row));
        items.append(sections.last().separatorBefore);
    }
    items.append(makeSectionHeader(source));
    if (state.entries(source).isEmpty()) {
        QWidget* empty = makeInfoRow(QStringLiteral("No models"), int(widths.row));
        sections.last().empty = empty;
        items.append(empty);
    }
    return items;
}

QList<QWidget*> LocalContent::sectionRows(Source source, bool separated)
{
    QList<QWidget*> items = sectionStart(source, separated);
    const QList<ModelEntry>& entries = state.entries(source);
    if (entries.isEmpty())
        return items;
    for (const qsizetype index : state.displayOrder(source)) {
        const ModelEntry& entry = entries.at(index);
        ModelMenuItemView* view = makeModelRow(entry);
        rows.append(RowEntry{view, entry.model, entry.bytes, index});
        items.append(view);
    }
    return items;
}

ModelMenuItemView* LocalContent::makeModelRow(const ModelEntry& entry)
{
    auto* view = new ModelMenuItemView(entry.model, entry.bytes, entry.loaded, int(widths.row), int(widths.sizeColumn));
    view->showTypeColumn(typeColumnOf(entry));
    view->showCopiesElsewhere(entry.copiesElsewhere);
    connect(view, &ModelMenuItemView::tapped, this, [model = entry.model] { copyPlainText(loadedModelKey(model)); });
    connect(view, &ModelMenuItemView::openFolderRequested, this,
            [model = entry.model] { openFolder(model.fullPath()); });
    connect(view, &ModelMenuItemView::trashRequested, this,
            [this, view] { Q_EMIT trashRequested(view->model(), view->sizeBytes()); });
    return view;
}

void LocalContent::update()
{
    if (!rowStack)
        return;
    // Sections come first, so that a store that has just appeared has its record and header before
    // updateSection() looks for them. The loop below may change a section's widgets but not the
    // list it walks.
    updateSections();
    for (const Section& section : std::as_const(sections))
        updateSection(section.source);
    if (totalRowItem)
        totalRowItem->updateTotal(state.totalBytes(), state.keptTwiceBytes());
    // Set last, once the rows match the state, so isCurrent() accepts this content again.
    builtGeneration = state.generation();
}

bool LocalContent::showSizes()
{
    if (!rowStack)
        return false;
    QList<qsizetype> changed;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const RowEntry& row = rows.at(i);
        const QList<ModelEntry>& entries = state.entries(row.model.source());
        if (!row.item || row.entryIndex < 0 || row.entryIndex >= entries.size())
            return false;
        const ModelEntry& entry = entries.at(row.entryIndex);
        if (entry.bytes == row.bytes)
            continue;
        if (std::ceil(ModelMenuItemView::sizeText(entry.bytes, false).width()) > widths.sizeColumn)
            return false;
        changed.append(i);
    }
    QSet<Source> resized;
    for (const qsizetype i : std::as_const(changed)) {
        RowEntry& row = rows[i];
        const ModelEntry& entry = state.entries(row.model.source()).at(row.entryIndex);
        row.bytes = entry.bytes;
        row.item->showValues(entry.bytes, entry.loaded);
        resized.insert(row.model.source());
    }
    for (const Source source : std::as_const(resized)) {
        const SortMode mode = state.sortMode(source);
        if (mode == SortMode::sizeAsc || mode == SortMode::sizeDesc)
            resortSection(source);
    }
    if (totalRowItem)
        totalRowItem->updateTotal(state.totalBytes(), state.keptTwiceBytes());
    builtGeneration = state.generation();
    return true;
}

void LocalContent::updateSections()
{
    // A store that appeared gets its section before the total; one that went away takes its rows along.
    const QList<Source> wanted = state.sections();
    // Walks backwards because removeAt() shifts what follows: dropping index 1 of 3 leaves index
    // 0, the next one visited, in place. `section` refers into the list and must not be used after
    // the removal at the end of the pass.
    for (qsizetype i = sections.size() - 1; i >= 0; --i) {
        const Section& section = sections.at(i);
        if (wanted.contains(section.source))
            continue;
        QList<QWidget*> gone;
        for (QWidget* row :
             {section.separatorBefore.data(), static_cast<QWidget*>(section.header.data()), section.empty.data()}) {
            if (row)
                gone.append(row);
        }
        for (qsizetype r = rows.size() - 1; r >= 0; --r) {
            if (rows.at(r).model.source() == section.source) {
                if (rows.at(r).item)
                    gone.append(rows.at(r).item);
                rows.removeAt(r);
            }
        }
        rowStack->removeRows(gone);
        sections.removeAt(i);
    }
    // Sections still recorded are skipped; a new one goes directly above the total's separator,
    // after the sections already there.
    for (const Source source : wanted) {
        if (!sectionOf(source) && totalSeparator)
            rowStack->insertRows(rowStack->indexOf(totalSeparator), sectionRows(source, !sections.isEmpty()));
    }
}

void LocalContent::updateSection(Source source)
{
    const QList<ModelEntry>& entries = state.entries(source);
    Section* section = sectionOf(source);
    if (!section)
        return;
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
    QList<RowEntry> kept;
    QList<QWidget*> added;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const ModelEntry& entry = entries.at(index);
        ModelMenuItemView* view = shown.value(entry.model.nativePath());
        // The same folder with a different parsed model fails this test, so its old view stays in
        // `shown` and is removed below with the rows of vanished models.
        if (view && view->model() == entry.model) {
            shown.remove(entry.model.nativePath());
            view->showValues(entry.bytes, entry.loaded);
            view->showTypeColumn(typeColumnOf(entry));
            view->showCopiesElsewhere(entry.copiesElsewhere);
        } else {
            view = makeModelRow(entry);
            added.append(view);
        }
        // The index is taken afresh for surviving rows too: when entry 0 goes away, the former
        // entry 1 becomes entry 0, and a stale index would sort and filter by the wrong model.
        kept.append(RowEntry{view, entry.model, entry.bytes, index});
    }
    rowStack->removeRows(QList<QWidget*>(shown.cbegin(), shown.cend()));
    // This section's rows move to the end of the list, which does no harm: readers pick rows by
    // source and entryIndex, not by their place in `rows`.
    rows = others + kept;

    // The header shows the count, and the sort buttons from two models on: a new one when that changed.
    QPointer<SectionHeaderView>& header = section->header;
    if (header && (header->count() != entries.size() || header->rootPath() != state.root(source))) {
        // `header` is a reference to the record's field, which makeSectionHeader() overwrites, so
        // the widget to be replaced has to be remembered first.
        SectionHeaderView* old = header;
        rowStack->replaceRow(old, makeSectionHeader(source));
    }
    if (!header)
        return;
    QPointer<QWidget>& empty = section->empty;
    // Looked up after a possible replacement. The index stays good below, since the rows inserted
    // or removed there all lie under the header.
    const qsizetype h = rowStack->indexOf(header);
    if (entries.isEmpty() && !empty) {
        empty = makeInfoRow(QStringLiteral("No models"), int(widths.row));
        rowStack->insertRows(h + 1, QList<QWidget*>{empty.data()});
    } else if (!entries.isEmpty() && empty) {
        rowStack->removeRows(QList<QWidget*>{empty.data()});
    }
    // New rows go in right under the header in entry order; resortSection() then moves them to
    // their places among the surviving ones.
    rowStack->insertRows(h + 1, added);
    resortSection(source);
}

void LocalContent::resortSection(Source source)
{
    const Section* section = sectionOf(source);
    SectionHeaderView* header = section ? section->header.data() : nullptr;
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
    // Fewer views in the order than rows on hand means the state's order leaves some out, for
    // example rows 0, 1, 2 against an order of 1, 0. The section then keeps its present order
    // rather than a partial one.
    if (order.size() != byEntry.size())
        return;
    rowStack->reorderRows(h + 1, order);
}

void LocalContent::updateSortButtons(Source source)
{
    const Section* section = sectionOf(source);
    SectionHeaderView* header = section ? section->header.data() : nullptr;
    if (!header)
        return;
    const SortMode mode = state.sortMode(source);
    // Both buttons are set although one mode changed, because switching from size to date must
    // also turn the size button inactive.
    header->sizeButton()->setSortState(sizeStateFor(mode));
    header->sizeButton()->updateAppearance();
    header->dateButton()->setSortState(dateStateFor(mode));
    header->dateButton()->updateAppearance();
}

void LocalContent::setVisible(QWidget* row, bool visible)
{
    // Rows are held weakly and some sections lack a separator or a "No models" row, so a null row
    // is accepted and ignored.
    if (rowStack && row)
        rowStack->setRowVisible(row, visible);
}

void LocalContent::applySearch(const QString& query)
{
    const QStringList tokens = searchTokens(query);
    ByteTally visible;
    QList<bool> sectionNone(sections.size(), true);
    QList<qint64> sectionShown(sections.size(), 0);
    for (const RowEntry& row : std::as_const(rows)) {
        const Source source = row.model.source();
        const bool matches = state.matches(source, row.entryIndex, tokens);
        // A folded section keeps its matches (its count and the total include them) out of sight.
        setVisible(row.item, matches && !state.isCollapsed(source));
        if (!matches)
            continue;
        const QList<ModelEntry>& entries = state.entries(source);
        if (row.entryIndex >= 0 && row.entryIndex < entries.size())
            visible.add(entries.at(row.entryIndex));
        for (qsizetype i = 0; i < sections.size(); ++i) {
            if (sections.at(i).source == source) {
                sectionNone[i] = false;
                ++sectionShown[i];
            }
        }
    }
    const LocalState::Chrome chrome = state.chromeFor(!tokens.isEmpty(), sectionNone, visible);
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const Section& section = sections.at(i);
        const bool folded = state.isCollapsed(section.source);
        if (section.header) {
            section.header->setShownCount(sectionShown.at(i));
            section.header->setCollapsed(folded);
        }
        setVisible(section.header, chrome.headers.value(i, true));
        setVisible(section.empty, chrome.emptyItems && !folded);
        // The separator before a section is the one after the section before it.
        if (i > 0)
            setVisible(section.separatorBefore, chrome.separators.value(i - 1, true));
    }
    setVisible(totalSeparator, chrome.totalRow);
    setVisible(totalRowItem, chrome.totalRow);
    setVisible(noResultsItem, chrome.noResults);
    if (chrome.shownTotal && totalRowItem)
        totalRowItem->updateTotal(*chrome.shownTotal, chrome.shownKeptTwice);
}
