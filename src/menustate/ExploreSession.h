#pragma once

#include "hub/HFModelSummary.h"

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
// more, and the enrichment that looks up each result's repository size and its publisher's avatar
// through two caches that last as long as the session. A new search cancels the previous one, a new
// enrichment the previous one with all its lookups; cancelled work never reports. Main thread only.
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

    // `isWanted(query)` tells whether an outcome for the search text `query` is still shown (the Explore
    // tab is open and the search text is still exactly `query`); other outcomes are dropped. Typing
    // reaches the hub once it has paused for `debounce`.
    explicit ExploreSession(std::function<bool(const QString& query)> isWanted, QObject* parent = nullptr,
                            std::chrono::milliseconds debounce = defaultSearchDebounce);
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
    void fetchOwnerAvatar(const QString& owner, BackgroundTask* task);
    void fetchRepoSize(const QString& id, BackgroundTask* task);

    std::function<bool(const QString& query)> isWanted;
    ExploreState exploreState;
    QPointer<BackgroundTask> exploreSearchTask;
    QPointer<BackgroundTask> enrichmentTask;
    QHash<QString, AvatarEntry> avatarCache;
    QHash<QString, qint64> sizeCache;
    std::chrono::milliseconds searchDebounce;
};
