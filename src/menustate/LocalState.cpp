#include "menustate/LocalState.h"

#include "catalogue/Catalogue.h"
#include "catalogue/ModelSort.h"
#include "catalogue/TextRules.h"
#include "catalogue/TypeColumn.h"
#include "menustate/SearchMatching.h"

#include <algorithm>
#include <limits>
#include <numeric>

LocalState::LocalState(const Catalogue& catalogue, QObject* parent) : QObject(parent), snapshot(catalogue.snapshot())
{
    connect(&catalogue, &Catalogue::snapshotChanged, this, &LocalState::takeSnapshot);
}

void LocalState::setCollapsed(Source source, bool folded)
{
    if (isCollapsed(source) == folded)
        return;
    collapsed.insert(source, folded);
    Q_EMIT collapsedChanged(source);
}

namespace {

// Whether `after` holds the same models as `before` in the same places, differing at most in their sizes
// and the total.
bool differsInSizesOnly(const CatalogueSnapshot& before, const CatalogueSnapshot& after)
{
    if (before.lmRoot != after.lmRoot || before.hfRoot != after.hfRoot || before.ollamaRoot != after.ollamaRoot ||
        before.hasOllamaStore != after.hasOllamaStore || before.keptTwiceBytes != after.keptTwiceBytes)
        return false;
    for (const Source source : {Source::lmStudio, Source::huggingFace, Source::ollama}) {
        const QList<ModelEntry>& old = before.entries(source);
        const QList<ModelEntry>& now = after.entries(source);
        if (old.size() != now.size())
            return false;
        for (qsizetype i = 0; i < old.size(); ++i) {
            ModelEntry resized = old.at(i);
            resized.bytes = now.at(i).bytes;
            if (!(resized == now.at(i)))
                return false;
        }
    }
    return true;
}

}   // namespace

void LocalState::takeSnapshot(const CatalogueSnapshot& taken)
{
    const bool sizesOnly = reloads > 0 && differsInSizesOnly(snapshot, taken);
    snapshot = taken;
    ++reloads;
    if (sizesOnly) {
        // The search texts do not depend on sizes.
        Q_EMIT sizesChanged();
        return;
    }
    texts.clear();
    Q_EMIT entriesChanged();
}

SortMode LocalState::sortMode(Source source) const
{
    return sortModes.value(source, SortMode::name);
}

void LocalState::sizeSortRequested(Source source)
{
    SortMode& mode = sortModes[source];
    // Any order other than smallest first turns into smallest first. From dateNewest, three clicks
    // give sizeAsc, sizeDesc and sizeAsc.
    mode = mode == SortMode::sizeAsc ? SortMode::sizeDesc : SortMode::sizeAsc;
    Q_EMIT sortModeChanged(source);
}

void LocalState::dateSortRequested(Source source)
{
    SortMode& mode = sortModes[source];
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
    // The indices start in list order, and the stable sorts below fall back on it for ties. Sizes
    // 5, 2, 5 give 1, 0, 2 ascending and 0, 2, 1 descending, so one order is not simply the other
    // reversed.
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
    QList<QStringList>& sectionTexts = texts[source];
    if (sectionTexts.size() != list.size()) {
        qsizetype unlimited = std::numeric_limits<qsizetype>::max();
        prepareTexts(source, unlimited);
    }
    return index >= 0 && index < sectionTexts.size() && matchesTokens(tokens, sectionTexts.at(index));
}

bool LocalState::prepareSearchTexts(qsizetype& budget) const
{
    for (const Source source : sections()) {
        if (!prepareTexts(source, budget))
            return false;
    }
    return true;
}

bool LocalState::prepareTexts(Source source, qsizetype& budget) const
{
    const QList<ModelEntry>& list = entries(source);
    QList<QStringList>& sectionTexts = texts[source];
    // The texts are those of the first entries of this reload, in order.
    if (sectionTexts.size() > list.size())
        sectionTexts.clear();
    sectionTexts.reserve(list.size());
    for (; sectionTexts.size() < list.size() && budget > 0; --budget) {
        const ModelEntry& entry = list.at(sectionTexts.size());
        QStringList entryTexts = searchTexts(entry.model);
        // What the row's type column shows is found too: the quantisations its weights tell.
        if (const std::optional<QString> label = formatLabelOf(entry); label != entry.model.typeLabel())
            entryTexts.append(lowercased(label.value_or(QString())));
        sectionTexts.append(entryTexts);
    }
    return sectionTexts.size() == list.size();
}

LocalState::Chrome LocalState::chromeFor(bool hasTokens, const QList<bool>& sectionNone, const ByteTally& visible) const
{
    const qsizetype count = sectionNone.size();
    Chrome chrome;
    chrome.headers = QList<bool>(count, true);
    chrome.separators = QList<bool>(std::max<qsizetype>(count - 1, 0), true);
    if (!hasTokens) {
        chrome.shownTotal = snapshot.totalBytes;
        chrome.shownKeptTwice = snapshot.keptTwiceBytes;
        return chrome;
    }
    chrome.emptyItems = false;
    const bool anyMatch = std::find(sectionNone.cbegin(), sectionNone.cend(), false) != sectionNone.cend();
    for (qsizetype i = 0; i < count; ++i) {
        chrome.headers[i] = !sectionNone.at(i);
        // A separator stands between two sections that both show something.
        if (i + 1 < count) {
            const bool laterMatch =
                std::find(sectionNone.cbegin() + i + 1, sectionNone.cend(), false) != sectionNone.cend();
            chrome.separators[i] = !sectionNone.at(i) && laterMatch;
        }
    }
    chrome.totalRow = anyMatch;
    chrome.noResults = !anyMatch;
    if (anyMatch) {
        chrome.shownTotal = visible.total();
        chrome.shownKeptTwice = visible.keptTwice();
    }
    return chrome;
}
