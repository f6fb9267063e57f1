#pragma once

#include "catalogue/ModelEntry.h"
#include "catalogue/ParsedModel.h"
#include "menu/RowWidths.h"
#include "views/RowStack.h"

#include <QList>
#include <QObject>
#include <QPointer>

class LocalState;
class ModelMenuItemView;

class SectionHeaderView;
class TotalRowView;
class QWidget;

// The Local tab's rows in the menu panel, built from a LocalState at the widths of the last rebuild:
// for each of the state's sections (LM Studio, Hugging Face, Ollama when it has a store) its header with
// its model rows (or "No models"), the sections parted by separators, then a separator, the total row
// and the hidden "No results found". A re-sort
// moves a section's existing rows; the search filter hides and shows rows. Neither lays anything out:
// the panel does that once per change. The rows live in stack(), which the panel owns once it shows
// them; every reference here is weak.
//
// The rows' requests are carried out here or handed up: a header's sort buttons change the state's sort
// mode (the owner hears sortModeChanged and re-sorts), a click on its title folds or unfolds the section
// (the owner hears collapsedChanged and applies its search again), its folder button opens the store's folder, a
// click on a model row copies the model's key, its open-folder action (a screen reader's) opens the model's folder, and
// a row's trash button is reported by trashRequested for the owner to confirm. Main thread only.
class LocalContent : public QObject {
    Q_OBJECT
public:
    // One model row.
    struct RowEntry {
        QPointer<ModelMenuItemView> item;
        ParsedModel model;
        qint64 bytes = 0;
        qsizetype entryIndex = 0;   // into the state's entries of the model's section
    };

    // The state must outlive the content. The rows are made by buildMore(), before anything else is
    // asked of the content; the state's entries must not change meanwhile.
    LocalContent(LocalState& state, const RowWidths& widths, QObject* parent = nullptr);

    // Makes up to `budget` more model rows (with the fixed rows around them), taking what it made from
    // `budget`, so that thousands of rows can be made over several turns of the event loop; true once
    // every row is in the stack.
    bool buildMore(qsizetype& budget);
    bool isBuilt() const { return built; }

    RowStack* stack() const { return rowStack; }
    // Built (every row made) from the state's current entries at `widths`, and its rows still exist.
    bool isCurrent(const RowWidths& widths) const;
    const QList<RowEntry>& modelRows() const { return rows; }

    // Puts the section's rows in the order of its current sort mode.
    void resortSection(Source source);
    // Shows the section's sort mode on its header's buttons.
    void updateSortButtons(Source source);
    // Hides the rows that do not match `query`, and those of folded sections, and shows the fixed rows,
    // each header's count of matches and the total for what is left.
    void applySearch(const QString& query);
    // Shows the state's new sizes in the rows that have them, re-sorts the sections sorted by size and
    // shows the new total; false, changing nothing, when a new size text is wider than the size column
    // (the widths must be measured again) or the rows are not those of the state's entries. Apply the
    // search again afterwards.
    bool showSizes();
    // Follows the state's new entries at the same widths, in place: rows of models that are gone are
    // removed, rows of new models inserted in their section's order, and the rows of models still
    // there stay the same widgets (their hover and copy feedback go on) with their size and loaded
    // flag brought up to date. Headers, "No models" and the total follow. The filter is not applied:
    // the owner applies its search afterwards.
    void update();

Q_SIGNALS:
    // The user asked to remove this model (moved to the Trash, or for Ollama's, removed by Ollama).
    void trashRequested(const ParsedModel& model, qint64 bytes);

private:
    // One store's rows: the header, then the model rows or the "No models" row; every section but the
    // first has a separator before it.
    struct Section {
        Source source;
        QPointer<QWidget> separatorBefore;
        QPointer<SectionHeaderView> header;
        QPointer<QWidget> empty;
    };

    // A section whose rows buildMore() has not made yet, all or some.
    struct PendingSection {
        Source source;
        QList<qsizetype> order;   // the entries in display order, once started
        qsizetype position = 0;   // the next of `order` to make a row for
        bool started = false;   // its separator and header are made
    };

    QWidget* makeSectionHeader(Source source);
    // The section's separator (unless it is the first), header and, without models, "No models".
    QList<QWidget*> sectionStart(Source source, bool separated);
    ModelMenuItemView* makeModelRow(const ModelEntry& entry);
    Section* sectionOf(Source source);
    void updateSections();
    void updateSection(Source source);
    QList<QWidget*> sectionRows(Source source, bool separated);
    void setVisible(QWidget* row, bool visible);

    LocalState& state;
    RowWidths widths;
    quint64 builtGeneration;
    QPointer<RowStack> rowStack;
    QList<RowEntry> rows;
    QList<Section> sections;
    QPointer<QWidget> totalSeparator;
    QPointer<TotalRowView> totalRowItem;
    QPointer<QWidget> noResultsItem;
    QList<PendingSection> unbuilt;
    bool built = false;
};
