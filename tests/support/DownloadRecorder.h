#pragma once

// Header only: for test executables that link the download library.

#include "download/Download.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// Every state a manager reports through stateChanged, in order, from construction on. The recorder
// stops hearing the manager when either of them is destroyed.
class DownloadRecorder : public QObject {
public:
    explicit DownloadRecorder(DownloadManager& manager)
    {
        connect(&manager, &DownloadManager::stateChanged, this,
                [this](const QString& repoID, const DownloadState& state) {
                    posts.append({repoID, state});
                });
    }

    QList<DownloadState> states(const QString& repoID) const
    {
        QList<DownloadState> result;
        for (const auto& post : posts) {
            if (post.first == repoID)
                result.append(post.second);
        }
        return result;
    }
    std::optional<DownloadState> last(const QString& repoID) const
    {
        const QList<DownloadState> all = states(repoID);
        return all.isEmpty() ? std::nullopt : std::optional(all.last());
    }
    bool ended(const QString& repoID) const
    {
        const auto state = last(repoID);
        return state && (state->isCompleted() || state->isFailed());
    }
    // The kinds posted, consecutive repeats folded: "queued downloading completed".
    QString kinds(const QString& repoID) const
    {
        QStringList names;
        for (const DownloadState& state : states(repoID)) {
            static const char* const kindNames[] = {"downloading", "paused", "failed",
                                                    "notStarted",  "queued", "completed"};
            const QString name = QString::fromLatin1(kindNames[int(state.kind())]);
            if (names.isEmpty() || names.last() != name)
                names.append(name);
        }
        return names.join(QLatin1Char(' '));
    }

    QList<QPair<QString, DownloadState>> posts;
};
