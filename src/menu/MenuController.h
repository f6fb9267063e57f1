#pragma once

#include "catalogue/Tab.h"
#include "menu/RowWidths.h"
#include "menustate/ExploreSession.h"
#include "menustate/LocalState.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <limits>
#include <memory>

class Catalogue;
class DownloadManager;
class DownloadState;
class ExploreContent;
class LocalContent;
class MenuPanel;

// Owns the application's one menu panel. The panel is built at its first opening from the catalogue's
// last snapshot: the texts are measured to fix one row width for every row, and the frame (tabs, search
// field) is built with the current tab's content below it. It then lives on: each opening shows it at
// once and asks the catalogue for a refresh, and every new snapshot changes the rows in place (rows of
// new models inserted, of gone ones removed, sizes and dots brought up to date), or builds the panel
// again when the widths change. New entries of hundreds of models are measured, and their rows made
// when they must be built anew, a part per turn of the event loop so that typing goes on meanwhile;
// the panel shows what it showed before until all is ready, and an opening, a tab switch or a reveal
// finishes the rest at once. Until the first scan has ended the Local tab says "Reading your
// models…". Later events (sorting, searching, switching tabs, hub results, finished downloads) change
// only the content, or one section of it, and the panel lays itself out once per change.
//
// The Local tab's data lives in a LocalState and its rows in a LocalContent; the Explore tab's hub
// conversation lives in an ExploreSession and its rows in an ExploreContent. The controller decides
// which content shows, confirms moving a model to the Trash, and refreshes the catalogue when a download
// completes.
// Everything runs on the main thread; views reach the controller only through Qt signals connected with
// it as the context, so a destroyed controller is never called back. Hub work started from the panel
// keeps running after it closes and updates the rows of the closed panel.
class MenuController : public QObject {
    Q_OBJECT
public:
    // Explore rows start, pause and resume downloads through `downloads`; the Local tab shows what
    // `catalogue` holds. Both must outlive the controller.
    MenuController(DownloadManager& downloads, Catalogue& catalogue, QObject* parent = nullptr);
    ~MenuController() override;

    // Created once with the controller and never replaced; the controller owns it.
    MenuPanel* menu() const { return panel.get(); }
    // What the Local tab shows (also what a tray host's menu lists).
    const LocalState& localState() const { return local; }

    // Builds the frame and the current tab's content anew from the catalogue's snapshot.
    void rebuildMenu();
    void tabSelected(Tab tab);
    void searchTextChanged(const QString& text);

    // Shows the Explore tab searching for repoID, its row highlighted once the hub lists it: what a
    // click on the notice of that download asks. The owner opens the panel afterwards.
    void revealDownload(const QString& repoID);

Q_SIGNALS:
    // A download completed or failed while the panel was closed, so nobody saw its row change: `text`
    // says so ("Downloaded Plover 1B (Q8_0)", "Download of … failed: …") for the owner to tell the user.
    void downloadEndedUnseen(const QString& repoID, const QString& text);

private:
    // Reacts to a finished download by rescanning (and, on the Local tab, rebuilding the content).
    void downloadStateChanged(const QString& repoID, const DownloadState& state);
    void menuAboutToShow();
    void entriesChanged();
    // Does the next part of what new entries ask for (measuring, then the Local rows when they must be
    // built anew), at most `budget` rows' worth, and once all is done shows the entries; until then
    // the panel shows what it showed before.
    void prepareEntries(qsizetype budget);
    // Does the rest of that preparation at once, when something needs its result now.
    void finishPreparing();
    void showPreparedEntries();
    bool needsNewLocalContent() const;
    void discardPreparedContent();
    void sizesChanged();
    bool widthsChanged() const;
    void showLocalContent();
    void parkLocalContent();
    void toggleStartAtLogin();
    void discardParkedLocalContent();
    void applySearch(const QString& query);
    void sortModeChanged(Source source);
    // Remembers the fold and shows or hides the section's rows.
    void collapsedChanged(Source source);
    void showExploreContent();
    void highlightRevealedRow();
    void confirmTrash(const ParsedModel& model, qint64 bytes);

    DownloadManager& downloads;
    Catalogue& catalogue;
    LocalState local;
    ExploreSession explore;
    std::unique_ptr<MenuPanel> panel;
    std::unique_ptr<LocalContent> localContent;
    // The Local rows kept, hidden, while the Explore tab is shown.
    std::unique_ptr<LocalContent> parkedLocalContent;
    std::unique_ptr<ExploreContent> exploreContent;
    // The widths of the new entries while they are measured, a part per turn of the event loop.
    std::unique_ptr<RowWidthsMeasure> measuring;
    // Local rows made for the new entries ahead of showing them, also a part per turn: they show once
    // complete, and stay ready while the Explore tab is shown.
    std::unique_ptr<LocalContent> preparedContent;
    // Set while measuring or making rows remains; runs the next part.
    QTimer preparing;
    // The sections whose sort mode changed while their prepared rows were being made.
    QSet<Source> resortWhenPrepared;
    RowWidths rowWidths;
    // The entries' generation rowWidths was measured from.
    quint64 measuredGeneration = std::numeric_limits<quint64>::max();
    // The widths the frame and the contents were built at.
    RowWidths builtWidths;
    Tab currentTab = Tab::local;
    QString searchQuery;
    bool menuIsOpen = false;
    // The choice each download of this run was asked for, by repository id, for its notice.
    QHash<QString, QString> askedChoices;
    // The repository whose row a notice asked to show, until the Explore tab lists it.
    QString pendingReveal;
};
