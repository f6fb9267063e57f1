#include "menustate/ExploreSession.h"

#include "catalogue/TextRules.h"
#include "hub/HuggingFaceAPI.h"
#include "menustate/BackgroundTask.h"
#include "menustate/SearchMatching.h"

#include <QBuffer>
#include <QDateTime>
#include <QSet>
#include <QTimer>
#include <QUrl>

namespace {

const QString unreachableMessage = QStringLiteral("Couldn't reach HuggingFace.");

}   // namespace

ExploreSession::ExploreSession(std::function<bool(const QString& query)> wanted, QObject* parent,
                               std::chrono::milliseconds debounce, const QString& lookupFolder)
    : QObject(parent), isWanted(std::move(wanted)), lookups(lookupFolder), searchDebounce(debounce)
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

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList missingOwners;
    QList<QPair<QString, HFOwner>> missingImages;
    QSet<QString> seenOwners;
    for (const HFModelSummary& summary : results) {
        // The answer's own size is the newest there is.
        if (summary.usedStorage)
            sizeCache.insert(summary.id, *summary.usedStorage);
        if (const auto size = sizeCache.constFind(summary.id); size != sizeCache.constEnd())
            Q_EMIT sizeReady(summary.id, *size);
        const QString owner = ownerOf(summary.id);
        if (const auto avatar = avatarCache.constFind(owner); avatar != avatarCache.constEnd()) {
            Q_EMIT avatarReady(owner, *avatar);
            continue;
        }
        if (owner.isEmpty() || seenOwners.contains(owner))
            continue;
        seenOwners.insert(owner);
        const std::optional<HubLookupCache::Owner> known = lookups.owner(owner, now);
        if (!known)
            missingOwners.append(owner);
        else if (known->kind == HubLookupCache::Kind::none)
            showOwner(owner, AvatarEntry{QImage(), std::nullopt});
        else
            missingImages.append({owner, known->overview});
    }
    if (missingOwners.isEmpty() && missingImages.isEmpty())
        return;

    auto* task = new BackgroundTask(this);
    enrichmentTask = task;
    for (const auto& [owner, overview] : std::as_const(missingImages))
        fetchAvatar(owner, overview, task);
    lookUpOwners(missingOwners, ownerRequestsPerSearch, task);
}

void ExploreSession::showOwner(const QString& owner, const AvatarEntry& entry)
{
    avatarCache.insert(owner, entry);
    Q_EMIT avatarReady(owner, entry);
}

void ExploreSession::lookUpOwners(QStringList owners, int budget, BackgroundTask* task)
{
    if (owners.isEmpty() || budget <= 0)
        return;
    // Most publishers of models are organisations; one that answered as a user before is asked so first.
    const QString& owner = owners.front();
    const bool user =
        kindToTryFirst.value(owner, lookups.lastKind(owner).value_or(HubLookupCache::Kind::organization)) ==
        HubLookupCache::Kind::user;
    const QList<HubLookupCache::Kind> kinds =
        user ? QList{HubLookupCache::Kind::user, HubLookupCache::Kind::organization}
             : QList{HubLookupCache::Kind::organization, HubLookupCache::Kind::user};
    tryOwnerKind(std::move(owners), kinds, true, budget, task);
}

void ExploreSession::tryOwnerKind(QStringList owners, QList<HubLookupCache::Kind> kinds, bool missingSoFar, int budget,
                                  BackgroundTask* task)
{
    const HubLookupCache::Kind kind = kinds.takeFirst();
    DataCall* call =
        HuggingFaceAPI::fetchData(HuggingFaceAPI::ownerOverviewURL(owners.front(), kind == HubLookupCache::Kind::user),
                                  HuggingFaceAPI::timeouts().ownerAttemptMs);
    task->track(call);
    QPointer<BackgroundTask> weakTask(task);
    connect(call, &DataCall::finished, task,
            [this, weakTask, owners, kinds, kind, missingSoFar, budget](const DataOutcome& body) mutable {
                if (BackgroundTask::isStopped(weakTask))
                    return;
                const QString owner = owners.takeFirst();
                QString error;
                const std::optional<QJsonValue> json = body ? parseJsonBody(body.value(), &error) : std::nullopt;
                const std::optional<HFOwner> overview = json ? decodeOwner(*json, &error) : std::nullopt;
                const QDateTime now = QDateTime::currentDateTimeUtc();
                if (overview) {
                    lookups.storeOwner(owner, {kind, *overview}, now);
                    fetchAvatar(owner, *overview, weakTask);
                    lookUpOwners(owners, budget - 1, weakTask);
                    return;
                }
                // The hub says there is no such account of this kind (a user asked as an organisation).
                const bool missing = missingSoFar && !body && body.error().kind == APIError::Kind::http &&
                                     (body.error().statusCode == 404 || body.error().statusCode == 401);
                if (!kinds.isEmpty() && budget > 1) {
                    owners.prepend(owner);
                    tryOwnerKind(owners, kinds, missing, budget - 1, weakTask);
                    return;
                }
                if (kinds.isEmpty() && missing) {
                    // Neither kind exists: remembered for the day, so it costs no more requests.
                    lookups.storeOwner(owner, {HubLookupCache::Kind::none, {}}, now);
                    showOwner(owner, AvatarEntry{QImage(), std::nullopt});
                    lookUpOwners(owners, budget - 1, weakTask);
                } else if (!kinds.isEmpty()) {
                    // Out of budget before the other kind: the next search starts with it.
                    kindToTryFirst.insert(owner, kinds.front());
                }
                // Anything else (the network, a busy hub) caches nothing and stops the look-ups.
            });
}

void ExploreSession::fetchAvatar(const QString& owner, const HFOwner& overview, BackgroundTask* task)
{
    const QUrl url = overview.avatarUrl ? QUrl(*overview.avatarUrl) : QUrl();
    const std::optional<QString> fullName = overview.fullname;
    if (!url.isValid() || url.isEmpty()) {
        showOwner(owner, AvatarEntry{QImage(), fullName});
        return;
    }
    const QString address = url.toString(QUrl::FullyEncoded);
    if (const std::optional<QByteArray> kept = lookups.avatar(address, QDateTime::currentDateTimeUtc())) {
        showOwner(owner, AvatarEntry{QImage::fromData(*kept), fullName});
        return;
    }
    AvatarCall* imageCall = HuggingFaceAPI::fetchAvatarImage(url);
    task->track(imageCall);
    QPointer<BackgroundTask> weakTask(task);
    connect(imageCall, &AvatarCall::finished, task, [this, weakTask, owner, fullName, address](const QImage& image) {
        if (BackgroundTask::isStopped(weakTask))
            return;
        // An image that failed to load is kept as none for this session, not on disk.
        if (!image.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
                lookups.storeAvatar(address, png, QDateTime::currentDateTimeUtc());
        }
        showOwner(owner, AvatarEntry{image, fullName});
    });
}
