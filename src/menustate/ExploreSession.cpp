/*
 * Searches the hub and then fills in the sizes and avatars of what it found, all through
 * asynchronous calls tracked by a BackgroundTask. Both ways of starting a search meet in
 * runExploreSearch, whose successful outcome sets the state and then starts the enrichment. The
 * session points at one current search task and one current enrichment task through QPointers,
 * which turn null when a finished task releases itself. A new search leaves the running enrichment
 * alone until its own results arrive, so lookups for the earlier results can still fill the two
 * caches.
 */
#include "menustate/ExploreSession.h"

#include "catalogue/TextRules.h"
#include "hub/HuggingFaceAPI.h"
#include "menustate/BackgroundTask.h"
#include "menustate/SearchMatching.h"

#include <QSet>
#include <QTimer>
#include <QUrl>

namespace {

const QString unreachableMessage = QStringLiteral("Couldn't reach HuggingFace.");

}   // namespace

ExploreSession::ExploreSession(std::function<bool(const QString& query)> wanted, QObject* parent,
                               std::chrono::milliseconds debounce)
    : QObject(parent), isWanted(std::move(wanted)), searchDebounce(debounce)
{
}

ExploreSession::~ExploreSession()
{
    // The tasks are children of the session and would be deleted with it, but a BackgroundTask
    // cancels its hub calls only in cancel(), so that has to be called here.
    if (exploreSearchTask)
        exploreSearchTask->cancel();
    if (enrichmentTask)
        enrichmentTask->cancel();
}

std::optional<qint64> ExploreSession::cachedSize(const QString& repoID) const
{
    // Looking for the entry itself keeps a cached size of 0 apart from a repository whose size is
    // not known.
    const auto found = sizeCache.constFind(repoID);
    return found == sizeCache.constEnd() ? std::nullopt : std::optional<qint64>(*found);
}

std::optional<ExploreSession::AvatarEntry> ExploreSession::cachedAvatar(const QString& owner) const
{
    const auto found = avatarCache.constFind(owner);
    return found == avatarCache.constEnd() ? std::nullopt : std::optional<AvatarEntry>(*found);
}

void ExploreSession::setState(ExploreState state)
{
    // The state is stored before the signal goes out, so a slot that reads state() sees the new
    // one.
    exploreState = std::move(state);
    Q_EMIT stateChanged();
}

void ExploreSession::startExploreSearch(const QString& query)
{
    if (exploreSearchTask)
        exploreSearchTask->cancel();
    setState(ExploreState::loading());
    auto* task = new BackgroundTask(this);
    exploreSearchTask = task;
    runExploreSearch(query, task);
}

void ExploreSession::searchAfterPause(const QString& text)
{
    if (exploreSearchTask)
        exploreSearchTask->cancel();
    // This task has no call to track during the pause, so it cannot release itself yet; it waits
    // for the timer or for a cancel. With a debounce of 350 ms and keystrokes at 0, 100 and 200
    // ms, the first two tasks are cancelled and one search starts at about 550 ms.
    auto* task = new BackgroundTask(this);
    exploreSearchTask = task;
    // The task is the timer's context: a newer keystroke cancels (and releases) it, so only the last
    // keystroke of a burst reaches the hub.
    QPointer<BackgroundTask> weakTask(task);
    QTimer::singleShot(searchDebounce, task, [this, weakTask, text] {
        if (BackgroundTask::isStopped(weakTask))
            return;
        setState(ExploreState::loading());
        runExploreSearch(text, weakTask);
    });
}

void ExploreSession::runExploreSearch(const QString& query, BackgroundTask* task)
{
    // Text made only of whitespace is sent as no query at all, not as an empty one.
    const QString trimmed = trimmedWhitespace(query);
    SearchCall* call = HuggingFaceAPI::searchModels(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed),
                                                    exploreResultLimit);
    task->track(call);
    QPointer<BackgroundTask> weakTask(task);
    // The task is the context: the session owns it, so neither a gone session nor a cancelled
    // (released) search is ever called back.
    connect(call, &SearchCall::finished, task, [this, weakTask, query](const SearchOutcome& outcome) {
        // isWanted gets the text as typed, not the trimmed form sent to the hub. It compares
        // exactly, so a trimmed "llama" would not match a field holding "llama " and its results
        // would be dropped.
        if (BackgroundTask::isStopped(weakTask) || !isWanted(query))
            return;
        if (outcome) {
            // The state has to come first: startEnrichment emits cached avatars and sizes before
            // it returns, and they belong to rows of the new results.
            setState(ExploreState::withResults(outcome.value()));
            startEnrichment(outcome.value());
        } else {
            const QString description = outcome.error().description();
            setState(ExploreState::withError(description.isEmpty() ? unreachableMessage : description));
        }
    });
}

void ExploreSession::startEnrichment(const QList<HFModelSummary>& results)
{
    if (enrichmentTask)
        enrichmentTask->cancel();

    QStringList missingOwners;
    QSet<QString> seenOwners;
    QStringList missingSizes;
    // Cached values are reported for each result, while missing owners are collected once. Three
    // uncached results, two of them by the same owner, lead to two owner lookups and three size
    // lookups. An empty owner is not looked up.
    for (const HFModelSummary& summary : results) {
        const QString owner = ownerOf(summary.id);
        const auto avatar = avatarCache.constFind(owner);
        if (avatar != avatarCache.constEnd())
            Q_EMIT avatarReady(owner, *avatar);
        const auto size = sizeCache.constFind(summary.id);
        if (size != sizeCache.constEnd())
            Q_EMIT sizeReady(summary.id, *size);
        if (!owner.isEmpty() && avatar == avatarCache.constEnd() && !seenOwners.contains(owner)) {
            seenOwners.insert(owner);
            missingOwners.append(owner);
        }
        if (size == sizeCache.constEnd())
            missingSizes.append(summary.id);
    }
    // A task without calls would never see one finish and so would not release itself; none is
    // created when the caches hold everything.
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

void ExploreSession::fetchOwnerAvatar(const QString& owner, BackgroundTask* task)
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
        // A publisher without a usable avatar address is still cached, with a null image and the
        // full name, so later enrichments do not ask for this owner again.
        if (!url.isValid() || url.isEmpty()) {
            const AvatarEntry entry{QImage(), found.fullname};
            avatarCache.insert(owner, entry);
            Q_EMIT avatarReady(owner, entry);
            return;
        }
        AvatarCall* imageCall = HuggingFaceAPI::fetchAvatarImage(url);
        weakTask->track(imageCall);
        connect(imageCall, &AvatarCall::finished, weakTask.data(),
                [this, weakTask, owner, fullName = found.fullname](const QImage& image) {
                    if (BackgroundTask::isStopped(weakTask))
                        return;
                    // An image that failed to load is cached as none: it is not asked for again.
                    const AvatarEntry entry{image, fullName};
                    avatarCache.insert(owner, entry);
                    Q_EMIT avatarReady(owner, entry);
                });
    });
}

void ExploreSession::fetchRepoSize(const QString& id, BackgroundTask* task)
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
        // The cache is written before the signal, so a slot that calls cachedSize already finds
        // the value.
        sizeCache.insert(id, bytes);
        Q_EMIT sizeReady(id, bytes);
    });
}
