#pragma once

#include "catalogue/Tab.h"
#include "menu/ExploreSession.h"
#include "menu/LocalState.h"
#include "menu/RowWidths.h"
#include "views/DownloadActions.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class ExploreRowView;
class LocalContent;
class MenuPanel;
class RowStack;
struct Notification;

// Owns the application's one menu panel and rebuilds it on every opening: both stores are scanned
// again, LM Studio is asked which models are loaded, the texts are measured to fix one row width for
// every row, and the frame (tabs, search field) is built with the current tab's content below it.
// Later events (sorting, searching, switching tabs, hub results, finished downloads) change only the
// content, or one section of it, and the panel lays itself out once per change.
//
// The Local tab's data lives in a LocalState and the Explore tab's hub conversation in an
// ExploreSession; the controller turns both into rows. Everything runs on the main thread. Views and
// network work reach the controller through weak references, so a destroyed controller is never called
// back. Hub work started from the panel keeps running after it closes and updates the rows of the
// closed panel, which the next opening replaces.
class MenuController : public QObject {
    Q_OBJECT
public:
    // Explore rows start, pause and resume downloads through `downloads`.
    explicit MenuController(DownloadActions downloads, QObject* parent = nullptr);
    ~MenuController() override;

    // Created once with the controller and never replaced; the controller owns it.
    MenuPanel* menu() const { return panel.get(); }

    // The full rebuild of an opening (run when the panel is about to show).
    void rebuildMenu();
    void tabSelected(Tab tab);
    void searchTextChanged(const QString& text);
    // Reacts to a finished download by rescanning (and, on the Local tab, rebuilding the content).
    void downloadStateChanged(const Notification& notification);

private:
    void menuAboutToShow();
    void showLocalContent();
    void parkLocalContent();
    void toggleStartAtLogin();
    void discardParkedLocalContent();
    void applySearch(const QString& query);
    void sortModeChanged(Source source);
    RowStack* buildExploreItems();
    void showExploreContent();
    void showAvatarOnRows(const QString& owner, const ExploreSession::AvatarEntry& entry);
    void showSizeOnRow(const QString& repoID, qint64 bytes);

    DownloadActions downloads;
    LocalState local;
    ExploreSession explore;
    std::unique_ptr<MenuPanel> panel;
    std::unique_ptr<LocalContent> localContent;
    // The Local rows kept, hidden, while the Explore tab is shown.
    std::unique_ptr<LocalContent> parkedLocalContent;
    RowWidths rowWidths;
    Tab currentTab = Tab::local;
    QString searchQuery;
    bool menuIsOpen = false;
    QHash<QString, QPointer<ExploreRowView>> exploreRowsByID;
};
