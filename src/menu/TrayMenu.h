#pragma once

#include "catalogue/ParsedModel.h"
#include "catalogue/Tab.h"
#include "menustate/TrayMenuEntries.h"

#include <QList>
#include <QObject>

#include <memory>
#include <vector>

class DownloadManager;
class LocalState;
class QMenu;
class QTimer;

// The menu a tray host draws beside its icon, where the panel cannot be placed there (the wayland
// platform): a QMenu of plain actions, built from the same LocalState the panel shows and the download
// manager's states, and rebuilt whenever they change (progress at most twice a second). On top, entries
// that open the whole panel (to search and sort, or to explore the hub); then each store's models,
// each with a submenu to copy its key, open its folder or remove it; the downloads that run or wait;
// the total; and "Quit Larkspan".
//
// Copying and opening a folder happen here; removing, opening the panel and quitting are the owner's.
// Main thread only.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    // Both must outlive the menu.
    TrayMenu(const LocalState& state, const DownloadManager& downloads, QObject* parent = nullptr);
    ~TrayMenu() override;

    QMenu* menu() const { return qmenu.get(); }
    const QList<TrayMenuEntry>& entries() const { return shown; }

Q_SIGNALS:
    // The menu's actions were built again.
    void rebuilt();
    void panelRequested(Tab tab);
    void downloadRequested(const QString& repoID);
    void removeRequested(const ParsedModel& model, qint64 bytes);
    void quitRequested();

private:
    void refresh();
    void rebuild();
    void addModel(const TrayMenuEntry& entry);

    const LocalState& state;
    const DownloadManager& downloads;
    std::unique_ptr<QMenu> qmenu;
    std::vector<std::unique_ptr<QMenu>> submenus;
    QList<TrayMenuEntry> shown;
    QTimer* progressPause;
};
