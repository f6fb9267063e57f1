#pragma once

#include "catalogue/ByteTally.h"
#include "catalogue/CatalogueSnapshot.h"
#include "catalogue/ModelEntry.h"
#include "catalogue/ParsedModel.h"
#include "catalogue/SortMode.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <optional>

class Catalogue;

// What the Local tab shows, without any widget: its sections (one per store, LocalState::sections) with
// the models of each from the catalogue's last snapshot, their sizes, dates and loaded flags, each
// section's sort mode, which sections the user folded away, the total, and the search filter's answer
// for each model. The sort modes start at name order and last as long as the state; the sections start
// unfolded (the owner brings back the user's choice); the entries are replaced by every snapshot the
// catalogue announces. Main thread only.
class LocalState : public QObject {
    Q_OBJECT
public:
    // Which of the Local content's fixed rows a filter shows, and the total it shows (none: the total
    // row keeps what it showed).
    struct Chrome {
        QList<bool> headers;   // one per section, in the order of sections()
        QList<bool> separators;   // the separator after each section but the last
        bool emptyItems = true;
        bool totalRow = true;
        bool noResults = false;
        std::optional<qint64> shownTotal;
        // Of the total shown, what weights kept in two stores take twice (only with shownTotal).
        qint64 shownKeptTwice = 0;
    };

    // Starts with the catalogue's current snapshot and takes each new one; the catalogue must outlive
    // the state.
    explicit LocalState(const Catalogue& catalogue, QObject* parent = nullptr);

    // Counts the snapshots taken, so a view built from the entries can tell whether it is still current.
    quint64 generation() const { return reloads; }

    // The stores shown, in order: LM Studio, Hugging Face, then Ollama when its store exists.
    QList<Source> sections() const { return snapshot.sections(); }
    const QList<ModelEntry>& entries(Source source) const { return snapshot.entries(source); }
    // The store's folder as the last scan resolved it (what the header's folder button opens).
    const QString& root(Source source) const { return snapshot.root(source); }
    qint64 totalBytes() const { return snapshot.totalBytes; }
    // Of the total, what weights kept in two stores take twice.
    qint64 keptTwiceBytes() const { return snapshot.keptTwiceBytes; }
    SortMode sortMode(Source source) const;

    // A header's size button: smallest first, then alternating; its date button: oldest first, then
    // alternating. Each emits sortModeChanged; no click returns a section to name order.
    void sizeSortRequested(Source source);
    void dateSortRequested(Source source);

    // A folded section shows its header only, so the sections after a long one and the total are in
    // reach without scrolling. A change emits collapsedChanged.
    bool isCollapsed(Source source) const { return collapsed.value(source, false); }
    void setCollapsed(Source source, bool folded);
    void toggleCollapsed(Source source) { setCollapsed(source, !isCollapsed(source)); }

    // The section's entries in the order of its sort mode, as indices into entries(source).
    QList<qsizetype> displayOrder(Source source) const;
    // A stable sort: entries that compare equal keep their order in the list.
    static QList<qsizetype> sortedOrder(const QList<ModelEntry>& entries, SortMode mode);
    static QList<ModelEntry> sortedEntries(const QList<ModelEntry>& entries, SortMode mode);

    // Whether the entry at `index` of the section matches every token (see SearchMatching.h; the format
    // label its row shows, formatLabelOf, is searched too). The texts
    // searched are prepared once per entry and reload, so filtering as the user types costs no text
    // conversion.
    bool matches(Source source, qsizetype index, const QStringList& tokens) const;
    // Prepares up to `budget` entries' search texts ahead of the first filter (taking what it did from
    // `budget`), so that thousands of entries need not hold up one keystroke; true once all are.
    bool prepareSearchTexts(qsizetype& budget) const;
    // The fixed rows for a filter, given for each section of sections() whether none of its rows matches,
    // and the tally of the matching rows: `hasTokens` false shows everything with the full total. A
    // filter's total is that of its rows by the same rule as the full one, what is kept twice included:
    // a filter that still shows every copy of some weights still says so.
    Chrome chromeFor(bool hasTokens, const QList<bool>& sectionNone, const ByteTally& visible) const;

Q_SIGNALS:
    void sortModeChanged(Source source);
    void collapsedChanged(Source source);
    // New entries arrived from the catalogue.
    void entriesChanged();
    // New entries arrived that differ from the last ones in their sizes (and the total) only, as while a
    // download grows: the same models in the same places, so rows can keep everything else.
    void sizesChanged();

private:
    void takeSnapshot(const CatalogueSnapshot& taken);

    CatalogueSnapshot snapshot;
    bool prepareTexts(Source source, qsizetype& budget) const;

    // Search texts per store and entry, filled on the first filter after a reload (or ahead of it).
    mutable QMap<Source, QList<QStringList>> texts;
    QMap<Source, SortMode> sortModes;   // name order when absent
    QMap<Source, bool> collapsed;   // unfolded when absent
    quint64 reloads = 0;
};
