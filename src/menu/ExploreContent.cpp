#include "menu/ExploreContent.h"

#include "catalogue/FolderMeasure.h"
#include "catalogue/HubCacheLayout.h"
#include "catalogue/HubRepoContents.h"
#include "catalogue/TextRules.h"
#include "download/DownloadManager.h"
#include "hub/HuggingFaceAPI.h"
#include "menu/MenuRows.h"
#include "menustate/SearchMatching.h"
#include "views/AuthorAvatarView.h"
#include "views/ExploreRowView.h"
#include "views/RowStack.h"
#include "views/TextRowView.h"

#include <QFile>

#include <algorithm>

namespace {

const QString topModelsTitle = QStringLiteral("HuggingFace · Top Models");
const QString resultsTitle = QStringLiteral("HuggingFace · Results");
const QString noFilesMessage = QStringLiteral("Hugging Face lists no files in this repository.");

void showEntryOn(ExploreRowView* row, const ExploreSession::AvatarEntry& entry)
{
    // A null image is passed as nullopt, leaving the view only the full name to work with.
    row->avatarView()->showAvatar(entry.image.isNull() ? std::nullopt : std::optional<QImage>(entry.image),
                                  entry.fullName);
}

// Whether the hub cache holds the repository as a finished model: refs/main, and no file still on its way.
bool isRepoComplete(const QString& repoID)
{
    // The id is checked first because it becomes a directory path; an unsafe one counts as
    // incomplete without a look at the disk.
    return isSafeRepoID(repoID) && isHubRepoComplete(QFile::encodeName(repoDirectory(repoID)));
}

// The choices the hub cache holds already: each of its weight files (each of its files, for a choice
// without weights) is in the snapshot refs/main names.
QSet<int> cachedChoicesOf(const QString& repoID, const DownloadChoices& choices)
{
    const QSet<QByteArray> held = hubSnapshotFiles(repoID);
    QSet<int> cached;
    for (int index = 0; index < choices.choices().size() && !held.isEmpty(); ++index) {
        const DownloadChoice& choice = choices.choices().at(index);
        const QStringList& files = choice.weightFiles.isEmpty() ? choice.files : choice.weightFiles;
        if (!files.isEmpty() && std::all_of(files.cbegin(), files.cend(), [&held](const QString& file) {
                return held.contains(QFile::encodeName(file));
            }))
            cached.insert(index);
    }
    return cached;
}

// What a repository the hub cache holds as a finished model takes there, as its Local row says; none
// for any other.
std::optional<qint64> sizeInCache(const QString& repoID)
{
    if (!isRepoComplete(repoID))
        return std::nullopt;
    return folderSize(QFile::encodeName(repoDirectory(repoID)));
}

}   // namespace

ExploreContent::ExploreContent(const ExploreSession& exploreSession, DownloadManager& manager,
                               const QString& searchQuery, const RowWidths& rowWidths, QObject* parent)
    : QObject(parent), session(exploreSession), downloads(manager), widths(rowWidths),
      rowStack(new RowStack(int(rowWidths.row)))
{
    rowStack->setAccessibleName(QStringLiteral("Models on Hugging Face"));
    const int width = int(widths.row);
    QList<QWidget*> items;
    items.append(makeExploreTitleRow(trimmedWhitespace(searchQuery).isEmpty() ? topModelsTitle : resultsTitle, width));
    const ExploreSession::ExploreState& state = session.state();
    switch (state.kind) {
    case ExploreSession::ExploreState::Kind::idle:
    case ExploreSession::ExploreState::Kind::loading:
        items.append(makeInfoRow(QStringLiteral("Loading…"), width));
        break;
    case ExploreSession::ExploreState::Kind::error:
        items.append(makeInfoRow(state.message, width));
        break;
    case ExploreSession::ExploreState::Kind::results:
        if (state.results.isEmpty())
            items.append(makeInfoRow(QStringLiteral("No results"), width));
        for (const HFModelSummary& summary : state.results)
            items.append(makeRow(summary));
        break;
    }
    rowStack->appendRows(items);

    connect(&downloads, &DownloadManager::stateChanged, this, &ExploreContent::showDownloadState);
    connect(&session, &ExploreSession::avatarReady, this, &ExploreContent::showAvatar);
    connect(&session, &ExploreSession::sizeReady, this, &ExploreContent::showSize);
}

ExploreRowView* ExploreContent::makeRow(const HFModelSummary& summary)
{
    const QString& id = summary.id;
    const QString owner = ownerOf(id);
    const ParsedModel model(owner, repoPartOf(id), QString(), Source::huggingFace, summary.tags);
    const DownloadState state =
        downloads.state(id).value_or(isRepoComplete(id) ? DownloadState::completed() : DownloadState::notStarted());
    auto* row = new ExploreRowView(model, session.cachedSize(id), int(widths.row), int(widths.sizeColumn), state);
    // The hub's size counts every revision it keeps; a finished download shows what it takes on disk.
    if (state.isCompleted()) {
        if (const std::optional<qint64> onDisk = sizeInCache(id)) {
            row->setSizeOnDisk(*onDisk);
            row->refreshContent();
        }
    }
    if (const auto avatar = session.cachedAvatar(owner))
        showEntryOn(row, *avatar);
    rowsByID.insert(id, row);

    connect(row, &ExploreRowView::downloadRequested, this, [this, id] { downloadRequested(id); });
    connect(row, &ExploreRowView::pauseRequested, this, [this, id] { downloads.pauseDownload(id); });
    connect(row, &ExploreRowView::resumeRequested, this, [this, id] { downloads.resumeDownload(id); });
    connect(row, &ExploreRowView::selectionRequested, this,
            [this, id](DownloadSelection selection, qint64 knownTotalBytes) {
                Q_EMIT downloadAsked(id, choiceLabel(id, selection));
                // The file list the choices came from: the download needs no second one.
                if (const auto listed = listingsByID.constFind(id); listed != listingsByID.constEnd())
                    selection.listing = *listed;
                downloads.startDownload(id, knownTotalBytes, selection);
            });
    return row;
}

ExploreRowView* ExploreContent::row(const QString& repoID) const
{
    return rowsByID.value(repoID);
}

// Finds the label for a picked selection by comparing its files with the remembered choices. The
// result is empty when the choices are unknown, nothing matches or everything was picked, and
// downloadNoticeText then leaves out the parenthesis.
QString ExploreContent::choiceLabel(const QString& repoID, const DownloadSelection& selection) const
{
    const auto known = choicesByID.constFind(repoID);
    if (known == choicesByID.constEnd())
        return {};
    for (const DownloadChoice& choice : known->choices()) {
        if (choice.kind == DownloadChoice::Kind::allFiles)
            continue;
        // A selection may list all of a choice's files or just its weights, so either match
        // identifies the choice.
        if (selection.files && (choice.files == *selection.files || choice.weightFiles == *selection.files))
            return choice.label;
    }
    return {};
}

void ExploreContent::showDownloadState(const QString& repoID, const DownloadState& state)
{
    ExploreRowView* row = rowsByID.value(repoID);
    if (!row)
        return;
    row->applyState(state);
    if (state.isCompleted()) {
        if (const std::optional<qint64> onDisk = sizeInCache(repoID)) {
            row->setSizeOnDisk(*onDisk);
            row->refreshContent();
        }
    }
}

void ExploreContent::showAvatar(const QString& owner, const ExploreSession::AvatarEntry& entry)
{
    // The slash keeps owners apart: "foo/" matches "foo/model" but not "foobar/model". One owner
    // may have several rows, hence the full loop.
    const QString prefix = owner + QLatin1Char('/');
    for (auto it = rowsByID.constBegin(); it != rowsByID.constEnd(); ++it) {
        if (it.key().startsWith(prefix) && it.value())
            showEntryOn(it.value(), entry);
    }
}

void ExploreContent::showSize(const QString& repoID, qint64 bytes)
{
    if (ExploreRowView* row = rowsByID.value(repoID)) {
        row->setSizeBytes(bytes);
        row->refreshContent();
    }
}

void ExploreContent::downloadRequested(const QString& repoID)
{
    ExploreRowView* row = rowsByID.value(repoID);
    if (!row)
        return;
    if (const auto known = choicesByID.constFind(repoID); known != choicesByID.constEnd()) {
        row->offerChoices(*known, cachedChoicesOf(repoID, *known));
        return;
    }
    if (fetchingChoices.contains(repoID))
        return;
    fetchingChoices.insert(repoID);
    RepoFilesCall* call = HuggingFaceAPI::fetchRepoFiles(repoID);
    // The content is the context: results that arrive after it was replaced are dropped.
    connect(call, &RepoFilesCall::finished, this, [this, repoID](const RepoFilesOutcome& outcome) {
        fetchingChoices.remove(repoID);
        ExploreRowView* asking = rowsByID.value(repoID);
        if (!asking)
            return;
        // Without the file list nothing starts: the row says why, and a click asks again.
        if (!outcome) {
            asking->applyState(DownloadState::failed(outcome.error().descriptionFor(repoID)));
            return;
        }
        const DownloadChoices choices(outcome.value().siblings);
        if (choices.choices().isEmpty()) {
            asking->applyState(DownloadState::failed(noFilesMessage));
            return;
        }
        choicesByID.insert(repoID, choices);
        listingsByID.insert(repoID, outcome.value());
        asking->offerChoices(choices, cachedChoicesOf(repoID, choices));
    });
}
