#pragma once

#include "download/DownloadChoices.h"
#include "download/DownloadSelection.h"
#include "download/DownloadState.h"
#include "menu/RowWidths.h"
#include "menustate/ExploreSession.h"
#include "views/RowStack.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class DownloadManager;
class ExploreRowView;

// The Explore tab's rows in the menu panel, built from the session's state at the widths of the last
// rebuild: the title ("Top Models" for an empty search, else "Results"), then "Loading…", the hub's
// error, "No results" or one row per result with the avatar and size the session has cached.
//
// Each row is told its download's state: at construction the manager's registered state, else completed
// when the hub cache holds the repository as a finished model (an unfinished one starts as not started,
// so its button offers the choices again); afterwards every change the manager reports for that
// repository, and only for it. Sizes and avatars the session finds later are handed to their rows. A
// row's requests go to the manager; a request to download first asks the hub for the repository's files
// so the user can pick one of its quantisations (those the cache holds marked "in cache"; a later pick
// joins the same snapshot). When the hub cannot list the files, nothing starts: the row shows why, as a
// failed download, and a click asks again. The rows live in stack(), which the panel owns once it
// shows them; every reference here is weak. Main thread only.
class ExploreContent : public QObject {
    Q_OBJECT
public:
    // The manager and the session must outlive the content.
    ExploreContent(const ExploreSession& session, DownloadManager& downloads, const QString& searchQuery,
                   const RowWidths& widths, QObject* parent = nullptr);

    RowStack* stack() const { return rowStack; }
    // The row of repoID, or null.
    ExploreRowView* row(const QString& repoID) const;

Q_SIGNALS:
    // A download of the choice labelled `label` ("Q8_0", "safetensors"; empty for the whole
    // repository) was asked of the manager.
    void downloadAsked(const QString& repoID, const QString& label);

private:
    ExploreRowView* makeRow(const HFModelSummary& summary);
    void showDownloadState(const QString& repoID, const DownloadState& state);
    void showAvatar(const QString& owner, const ExploreSession::AvatarEntry& entry);
    void showSize(const QString& repoID, qint64 bytes);
    void downloadRequested(const QString& repoID);
    // The label of the offered choice whose files `selection` asks for; empty when none or all files.
    QString choiceLabel(const QString& repoID, const DownloadSelection& selection) const;

    const ExploreSession& session;
    DownloadManager& downloads;
    RowWidths widths;
    QPointer<RowStack> rowStack;
    QHash<QString, QPointer<ExploreRowView>> rowsByID;
    // The files of each repository, grouped into choices, once the hub listed them.
    QHash<QString, DownloadChoices> choicesByID;
    // The hub's file list they came from, handed to the download of a choice.
    QHash<QString, HFRepoFiles> listingsByID;
    QSet<QString> fetchingChoices;
};
