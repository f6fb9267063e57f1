#pragma once

#include "hub/HFModelSummary.h"
#include "hub/HFOwner.h"
#include "menustate/HubLookupCache.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class BackgroundTask;

// The Explore tab's conversation with the hub, without any widget: the search state, immediate
// searches and searches after a pause in typing, the rule that drops results nobody waits for any
// more, and the enrichment that fills in each result's size and its publisher's avatar. A new search
// cancels the previous one, a new enrichment the previous one with all its lookups; cancelled work
// never reports. Main thread only.
//
// A search costs the hub's API at most 1 + ownerRequestsPerSearch requests (its budget is counted per
// address, and downloads share it): the sizes come with the search answer (usedStorage), and the
// publishers' overviews and avatars are kept on disk for a day (HubLookupCache), so only publishers
// not seen that day are looked up, the first in result order first, within the budget; the rest wait
// for the next search. Avatar images come from the publishers' image host, not the API.
class ExploreSession : public QObject {
    Q_OBJECT
public:
    // What the Explore tab shows under its title.
    struct ExploreState {
        enum class Kind { results, error, idle, loading };
        Kind kind = Kind::idle;
        QList<HFModelSummary> results;   // results only, in the hub's order
        QString message;   // error only

        static ExploreState loading() { return {Kind::loading, {}, {}}; }
        static ExploreState withResults(QList<HFModelSummary> list) { return {Kind::results, std::move(list), {}}; }
        static ExploreState withError(QString text) { return {Kind::error, {}, std::move(text)}; }
    };

    // A publisher's avatar as the hub gave it: a null image when there is none or it failed to load.
    struct AvatarEntry {
        QImage image;
        std::optional<QString> fullName;
    };

    static constexpr std::chrono::milliseconds defaultSearchDebounce{350};
    static constexpr int exploreResultLimit = 30;
    // The API requests one search may spend on publishers' overviews.
    static constexpr int ownerRequestsPerSearch = 2;

    // `isWanted(query)` tells whether an outcome for the search text `query` is still shown (the Explore
    // tab is open and the search text is still exactly `query`); other outcomes are dropped. Typing
    // reaches the hub once it has paused for `debounce`.
    explicit ExploreSession(std::function<bool(const QString& query)> isWanted, QObject* parent = nullptr,
                            std::chrono::milliseconds debounce = defaultSearchDebounce,
                            const QString& lookupFolder = HubLookupCache::defaultFolder());
    ~ExploreSession() override;

    const ExploreState& state() const { return exploreState; }
    std::optional<qint64> cachedSize(const QString& repoID) const;
    std::optional<AvatarEntry> cachedAvatar(const QString& owner) const;

    // Cancels the running search, shows "loading" and asks the hub at once.
    void startExploreSearch(const QString& query);
    // Cancels the running search and asks the hub for `text` once typing has paused for the debounce;
    // until then the state is left alone.
    void searchAfterPause(const QString& text);
Q_SIGNALS:
    // The state changed: the Explore content is built again from it.
    void stateChanged();
    // An avatar or size is known for rows of this owner or repository.
    void avatarReady(const QString& owner, const AvatarEntry& entry);
    void sizeReady(const QString& repoID, qint64 bytes);

private:
    void setState(ExploreState state);
    // Looks up what the caches lack for `results`; reports cached entries at once.
    void startEnrichment(const QList<HFModelSummary>& results);
    void runExploreSearch(const QString& query, BackgroundTask* task);
    // Looks up the overviews of owners, in order, one request after the other while budget lasts.
    void lookUpOwners(QStringList owners, int budget, BackgroundTask* task);
    // kinds: the overviews still to try for owners.front(), the likelier first.
    void tryOwnerKind(QStringList owners, QList<HubLookupCache::Kind> kinds, bool missingSoFar, int budget,
                      BackgroundTask* task);
    // The owner's avatar image: from the disk when fetched within the day, else from its URL.
    void fetchAvatar(const QString& owner, const HFOwner& overview, BackgroundTask* task);
    void showOwner(const QString& owner, const AvatarEntry& entry);

    std::function<bool(const QString& query)> isWanted;
    ExploreState exploreState;
    QPointer<BackgroundTask> exploreSearchTask;
    QPointer<BackgroundTask> enrichmentTask;
    QHash<QString, AvatarEntry> avatarCache;
    QHash<QString, qint64> sizeCache;
    HubLookupCache lookups;
    // Owners whose first kind of overview was missing when the budget ran out: the other kind is asked
    // first next time.
    QHash<QString, HubLookupCache::Kind> kindToTryFirst;
    std::chrono::milliseconds searchDebounce;
};
