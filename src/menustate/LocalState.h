#pragma once

#include "catalogue/CatalogueSnapshot.h"
#include "catalogue/ModelEntry.h"
#include "catalogue/ParsedModel.h"
#include "catalogue/SortMode.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

class Catalogue;

// What the Local tab shows, without any widget: the models of both stores from the catalogue's last
// snapshot with their sizes, dates and loaded flags, each section's sort mode, the total, and the search
// filter's answer for each model. The sort modes start at name order and last as long as the state; the
// entries are replaced by every snapshot the catalogue announces. Main thread only.
class LocalState : public QObject {
    Q_OBJECT
public:
    // Which of the Local content's fixed rows a filter shows, and the total it shows (none: the total
    // row keeps what it showed).
    struct Chrome {
        bool lmHeader = true;
        bool hfHeader = true;
        bool middleSeparator = true;
        bool emptyItems = true;
        bool totalRow = true;
        bool noResults = false;
        std::optional<qint64> shownTotal;
    };

    // Starts with the catalogue's current snapshot and takes each new one; the catalogue must outlive
    // the state.
    explicit LocalState(const Catalogue& catalogue, QObject* parent = nullptr);

    // Counts the snapshots taken, so a view built from the entries can tell whether it is still current.
    quint64 generation() const { return reloads; }

    const QList<ModelEntry>& entries(Source source) const { return snapshot.entries(source); }
    qint64 totalBytes() const { return snapshot.totalBytes; }
    SortMode sortMode(Source source) const;

    // A header's size button: smallest first, then alternating; its date button: oldest first, then
    // alternating. Each emits sortModeChanged; no click returns a section to name order.
    void sizeSortRequested(Source source);
    void dateSortRequested(Source source);

    // The section's entries in the order of its sort mode, as indices into entries(source).
    QList<qsizetype> displayOrder(Source source) const;
    // A stable sort: entries that compare equal keep their order in the list.
    static QList<qsizetype> sortedOrder(const QList<ModelEntry>& entries, SortMode mode);
    static QList<ModelEntry> sortedEntries(const QList<ModelEntry>& entries, SortMode mode);

    // Whether the entry at `index` of the section matches every token (see SearchMatching.h). The texts
    // searched are prepared once per entry and reload, so filtering as the user types costs no text
    // conversion.
    bool matches(Source source, qsizetype index, const QStringList& tokens) const;
    // The fixed rows for a filter: `hasTokens` false shows everything with the full total.
    Chrome chromeFor(bool hasTokens, bool lmNone, bool hfNone, qint64 visibleBytes) const;

Q_SIGNALS:
    void sortModeChanged(Source source);
    // New entries arrived from the catalogue.
    void entriesChanged();

private:
    SortMode& modeOf(Source source);
    void takeSnapshot(const CatalogueSnapshot& taken);

    CatalogueSnapshot snapshot;
    // Search texts per entry, filled on the first filter after a reload.
    mutable QList<QStringList> lmTexts;
    mutable QList<QStringList> hfTexts;
    SortMode lmSortMode = SortMode::name;
    SortMode hfSortMode = SortMode::name;
    quint64 reloads = 0;
};
