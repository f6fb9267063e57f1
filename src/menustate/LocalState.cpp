#include "menustate/LocalState.h"

#include "catalogue/Catalogue.h"
#include "catalogue/ModelSort.h"
#include "menustate/SearchMatching.h"

#include <algorithm>
#include <numeric>

LocalState::LocalState(const Catalogue& catalogue, QObject* parent) : QObject(parent), snapshot(catalogue.snapshot())
{
    connect(&catalogue, &Catalogue::snapshotChanged, this, &LocalState::takeSnapshot);
}

void LocalState::takeSnapshot(const CatalogueSnapshot& taken)
{
    snapshot = taken;
    lmTexts.clear();
    hfTexts.clear();
    ++reloads;
    Q_EMIT entriesChanged();
}

SortMode LocalState::sortMode(Source source) const
{
    return source == Source::lmStudio ? lmSortMode : hfSortMode;
}

SortMode& LocalState::modeOf(Source source)
{
    return source == Source::lmStudio ? lmSortMode : hfSortMode;
}

void LocalState::sizeSortRequested(Source source)
{
    SortMode& mode = modeOf(source);
    mode = mode == SortMode::sizeAsc ? SortMode::sizeDesc : SortMode::sizeAsc;
    Q_EMIT sortModeChanged(source);
}

void LocalState::dateSortRequested(Source source)
{
    SortMode& mode = modeOf(source);
    mode = mode == SortMode::dateOldest ? SortMode::dateNewest : SortMode::dateOldest;
    Q_EMIT sortModeChanged(source);
}

QList<qsizetype> LocalState::displayOrder(Source source) const
{
    return sortedOrder(entries(source), sortMode(source));
}

QList<qsizetype> LocalState::sortedOrder(const QList<ModelEntry>& entries, SortMode mode)
{
    QList<qsizetype> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    const auto at = [&entries](qsizetype index) -> const ModelEntry& { return entries.at(index); };
    switch (mode) {
    case SortMode::name:
        order =
            nameOrder(entries.size(), [&entries](qsizetype i) -> const ParsedModel& { return entries.at(i).model; });
        break;
    case SortMode::sizeAsc:
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return at(a).bytes < at(b).bytes; });
        break;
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
    return order;
}

QList<ModelEntry> LocalState::sortedEntries(const QList<ModelEntry>& entries, SortMode mode)
{
    QList<ModelEntry> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype index : sortedOrder(entries, mode))
        sorted.append(entries.at(index));
    return sorted;
}

bool LocalState::matches(Source source, qsizetype index, const QStringList& tokens) const
{
    if (tokens.isEmpty())
        return true;
    const QList<ModelEntry>& list = entries(source);
    QList<QStringList>& texts = source == Source::lmStudio ? lmTexts : hfTexts;
    if (texts.size() != list.size()) {
        texts.clear();
        texts.reserve(list.size());
        for (const ModelEntry& entry : list)
            texts.append(searchTexts(entry.model));
    }
    return index >= 0 && index < texts.size() && matchesTokens(tokens, texts.at(index));
}

LocalState::Chrome LocalState::chromeFor(bool hasTokens, bool lmNone, bool hfNone, qint64 visibleBytes) const
{
    Chrome chrome;
    if (!hasTokens) {
        chrome.shownTotal = snapshot.totalBytes;
    } else if (lmNone && hfNone) {
        chrome = Chrome{false, false, false, false, false, true, std::nullopt};
    } else {
        chrome = Chrome{!lmNone, !hfNone, !lmNone && !hfNone, false, true, false, visibleBytes};
    }
    return chrome;
}
