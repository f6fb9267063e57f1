// The Explore tab: hub searches (immediate and after typing pauses), their results, and the
// enrichment that fills in repository sizes and publisher avatars from two process-wide caches.

#include "menu/MenuController.h"

#include "catalogue/TextRules.h"
#include "hub/HuggingFaceAPI.h"
#include "menu/BackgroundTask.h"
#include "menu/MenuItems.h"
#include "menu/SearchMatching.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"
#include "views/AuthorAvatarView.h"
#include "views/ExploreRowView.h"

#include <QAction>
#include <QMenu>
#include <QSet>
#include <QTimer>
#include <QUrl>

namespace {

const QString topModelsTitle = QStringLiteral("HuggingFace · Top Models");
const QString resultsTitle = QStringLiteral("HuggingFace · Results");
const QString unreachableMessage = QStringLiteral("Couldn't reach HuggingFace.");
constexpr qreal titleKern = 0.7;

// A cached entry with a null image stands for an owner known to have no picture: the row is then
// given no image, but still gets the full name.
void showEntryOn(ExploreRowView* row, const MenuController::AvatarEntry& entry)
{
    row->avatarView()->showAvatar(entry.image.isNull() ? std::nullopt : std::optional<QImage>(entry.image),
                                  entry.fullName);
}

}   // namespace

// The text is put in capitals before it is measured, so the cut at currentRowWidth applies to the
// string as shown.
QAction* MenuController::makeExploreTitleItem(const QString& text)
{
    AttributedText title;
    title.append(uppercased(text), Fonts::system(10, QFont::DemiBold), Colors::secondaryLabel(), titleKern);
    QAction* item = makeTextItem(title, int(currentRowWidth), menuWidget.get());
    item->setObjectName(QStringLiteral("exploreTitle"));
    return item;
}

// Turns exploreState into the tab's items and refills exploreRowsByID, the map through which later
// size and avatar answers find their rows. Clearing the map first makes sure that those answers
// reach only rows of the newest build; in the idle, loading and error states it stays empty.
QList<QAction*> MenuController::buildExploreItems(qreal rowWidth)
{
    exploreRowsByID.clear();
    QList<QAction*> items;
    // A query of spaces alone counts as no query here, as it does in runExploreSearch, so the
    // title agrees with what the hub was asked for.
    items.append(makeExploreTitleItem(trimmedWhitespace(searchQuery).isEmpty() ? topModelsTitle : resultsTitle));
    switch (exploreState.kind) {
    case ExploreState::Kind::idle:
    case ExploreState::Kind::loading:
        items.append(makeInfoItem(QStringLiteral("Loading…")));
        break;
    case ExploreState::Kind::error:
        items.append(makeInfoItem(exploreState.message));
        break;
    case ExploreState::Kind::results:
        if (exploreState.results.isEmpty()) {
            items.append(makeInfoItem(QStringLiteral("No results")));
            break;
        }
        for (const HFModelSummary& summary : std::as_const(exploreState.results)) {
            const QString owner = ownerOf(summary.id);
            const ParsedModel model(owner, repoPartOf(summary.id), QString(), Source::huggingFace, summary.tags);
            const auto cachedSize = sizeCache.constFind(summary.id);
            // A size found by an earlier search shows at once. Otherwise the row starts without
            // one and fetchRepoSize fills it in when its answer arrives.
            auto* row = new ExploreRowView(
                model, cachedSize == sizeCache.constEnd() ? std::nullopt : std::optional<qint64>(*cachedSize),
                int(rowWidth), int(currentSizeColumnWidth));
            row->setObjectName(QStringLiteral("exploreRow"));
            const auto avatar = avatarCache.constFind(owner);
            if (avatar != avatarCache.constEnd())
                showEntryOn(row, *avatar);
            items.append(makeViewItem(row, menuWidget.get()));
            exploreRowsByID.insert(summary.id, row);
        }
        break;
    }
    return items;
}

// While another tab is shown exploreState may still change, but no rows are built for it; the
// guard keeps Explore rows from replacing that tab's content.
void MenuController::showExploreContent()
{
    if (currentTab == Tab::explore)
        replaceContentItems(buildExploreItems(currentRowWidth));
}

// The immediate search. The earlier task is cancelled before its pointer is overwritten, since
// afterwards nothing here could reach it, and its late answer could replace the newer one. The
// loading row replaces the old results straight away.
void MenuController::startExploreSearch(const QString& query)
{
    if (exploreSearchTask)
        exploreSearchTask->cancel();
    exploreState = ExploreState::loading();
    showExploreContent();
    auto* task = new BackgroundTask(this);
    exploreSearchTask = task;
    runExploreSearch(query, task);
}

// The search while typing. It takes over exploreSearchTask before the wait begins, so an immediate
// search or another keystroke can cancel it while it is still only a pending timer.
void MenuController::delayedExploreSearch(const QString& text)
{
    if (exploreSearchTask)
        exploreSearchTask->cancel();
    auto* task = new BackgroundTask(this);
    exploreSearchTask = task;
    // The task is the timer's context: a newer keystroke cancels (and releases) it, so only the last
    // keystroke of a burst reaches the hub.
    QPointer<BackgroundTask> weakTask(task);
    QTimer::singleShot(searchDebounce, task, [this, weakTask, text] {
        if (BackgroundTask::isStopped(weakTask))
            return;
        // The loading state is set only once the pause has passed, so the previous results stay
        // readable during typing.
        exploreState = ExploreState::loading();
        showExploreContent();
        runExploreSearch(text, weakTask);
    });
}

// Sends the trimmed text but keeps the untrimmed one for the check on return. Callers must
// therefore pass the text exactly as searchQuery holds it: for "abc " the hub is asked for "abc",
// and the answer is accepted only while searchQuery is still "abc ".
void MenuController::runExploreSearch(const QString& query, BackgroundTask* task)
{
    const QString trimmed = trimmedWhitespace(query);
    SearchCall* call = HuggingFaceAPI::searchModels(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed),
                                                    exploreResultLimit);
    task->track(call);
    QPointer<BackgroundTask> weakTask(task);
    // The task is the context: the controller owns it, so neither a gone controller nor a cancelled
    // (released) search is ever called back.
    connect(call, &SearchCall::finished, task, [this, weakTask, query](const SearchOutcome& outcome) {
        if (BackgroundTask::isStopped(weakTask))
            return;
        // A search that was not cancelled can still be out of date: its answer is dropped if the
        // user has left the tab or changed the text meanwhile.
        if (currentTab != Tab::explore || query != searchQuery)
            return;
        if (outcome) {
            // The order matters: showExploreContent registers the new rows by id, and
            // startEnrichment then looks them up there. The other way round it would find the rows
            // of the previous content.
            exploreState = ExploreState::withResults(outcome.value());
            showExploreContent();
            startEnrichment(outcome.value());
        } else {
            const QString description = outcome.error().description();
            exploreState = ExploreState::withError(description.isEmpty() ? unreachableMessage : description);
            showExploreContent();
        }
    });
}

// Goes over the results once, applying what the caches hold and collecting what they lack. Owners
// are collected once each, sizes per repository: three uncached repositories of one uncached owner
// lead to one avatar lookup and three size lookups. The previous enrichment is cancelled even when
// nothing new is missing.
void MenuController::startEnrichment(const QList<HFModelSummary>& results)
{
    if (enrichmentTask)
        enrichmentTask->cancel();

    QStringList missingOwners;
    QSet<QString> seenOwners;
    QStringList missingSizes;
    for (const HFModelSummary& summary : results) {
        const QString owner = ownerOf(summary.id);
        const auto row = exploreRowsByID.constFind(summary.id);
        // A result may have no live row. Its missing data is still collected, because the answers
        // go into the caches whether or not a row can show them.
        const bool hasRow = row != exploreRowsByID.constEnd() && *row;
        const auto avatar = avatarCache.constFind(owner);
        if (avatar != avatarCache.constEnd() && hasRow)
            showEntryOn(*row, *avatar);
        const auto size = sizeCache.constFind(summary.id);
        if (size != sizeCache.constEnd() && hasRow) {
            (*row)->setSizeBytes(*size);
            (*row)->refreshContent();
        }
        // An id without an owner part has nobody to look up, so it takes part in the size lookups
        // only.
        if (!owner.isEmpty() && avatar == avatarCache.constEnd() && !seenOwners.contains(owner)) {
            seenOwners.insert(owner);
            missingOwners.append(owner);
        }
        if (size == sizeCache.constEnd())
            missingSizes.append(summary.id);
    }
    if (missingOwners.isEmpty() && missingSizes.isEmpty())
        return;

    // All lookups are in flight at once; cancelling the task cancels every one of them.
    auto* task = new BackgroundTask(this);
    enrichmentTask = task;
    for (const QString& owner : std::as_const(missingOwners))
        fetchOwnerAvatar(owner, task);
    for (const QString& id : std::as_const(missingSizes))
        fetchRepoSize(id, task);
}

// One owner can have several rows, so the whole map is searched. The slash in the prefix keeps
// owner "ab" from matching the rows of "abc/model".
void MenuController::showAvatarOnRows(const QString& owner, const AvatarEntry& entry)
{
    const QString prefix = owner + QLatin1Char('/');
    for (auto it = exploreRowsByID.constBegin(); it != exploreRowsByID.constEnd(); ++it) {
        if (it.key().startsWith(prefix) && it.value())
            showEntryOn(it.value(), entry);
    }
}

// Works in two steps: the owner's record gives the full name and the picture's address, then a
// second call loads the picture. Nothing is cached or shown until the last step needed has ended.
void MenuController::fetchOwnerAvatar(const QString& owner, BackgroundTask* task)
{
    OwnerCall* call = HuggingFaceAPI::fetchOwner(owner);
    task->track(call);
    QPointer<BackgroundTask> weakTask(task);
    connect(call, &OwnerCall::finished, task, [this, weakTask, owner](const OwnerOutcome& outcome) {
        // A failed lookup caches nothing, so the next enrichment asks again.
        if (!outcome || BackgroundTask::isStopped(weakTask))
            return;
        const HFOwner& found = outcome.value();
        const QUrl url = found.avatarUrl ? QUrl(*found.avatarUrl) : QUrl();
        // An owner without a usable picture address is cached all the same, with a null image, so
        // later searches show the full name and do not ask again.
        if (!url.isValid() || url.isEmpty()) {
            const AvatarEntry entry{QImage(), found.fullname};
            avatarCache.insert(owner, entry);
            showAvatarOnRows(owner, entry);
            return;
        }
        AvatarCall* imageCall = HuggingFaceAPI::fetchAvatarImage(url);
        // The image call joins the same task, so cancelling the enrichment stops whichever of the
        // two steps is running.
        weakTask->track(imageCall);
        connect(imageCall, &AvatarCall::finished, weakTask.data(),
                [this, weakTask, owner, fullName = found.fullname](const QImage& image) {
                    if (BackgroundTask::isStopped(weakTask))
                        return;
                    // An image that failed to load is cached as none: it is not asked for again.
                    const AvatarEntry entry{image, fullName};
                    avatarCache.insert(owner, entry);
                    showAvatarOnRows(owner, entry);
                });
    });
}

void MenuController::fetchRepoSize(const QString& id, BackgroundTask* task)
{
    ModelDetailCall* call = HuggingFaceAPI::fetchModelDetail(id);
    task->track(call);
    QPointer<BackgroundTask> weakTask(task);
    connect(call, &ModelDetailCall::finished, task, [this, weakTask, id](const DetailOutcome& outcome) {
        if (!outcome || BackgroundTask::isStopped(weakTask))
            return;
        // Without a size nothing is cached: the next search that lists the repository asks again.
        if (!outcome.value().usedStorage)
            return;
        const qint64 bytes = *outcome.value().usedStorage;
        // The size is cached before the row is looked up, so it is kept even if the row has gone,
        // and the next build of the list starts with it.
        sizeCache.insert(id, bytes);
        const auto row = exploreRowsByID.constFind(id);
        if (row != exploreRowsByID.constEnd() && *row) {
            (*row)->setSizeBytes(bytes);
            (*row)->refreshContent();
        }
    });
}
