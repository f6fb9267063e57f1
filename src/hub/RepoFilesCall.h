#pragma once

#include "hub/HubCall.h"

#include <QList>
#include <QString>

#include <optional>

// A running HuggingFaceAPI::fetchRepoFiles: the commit from the model detail (detailURL), then every
// page of the recursive tree listing of that commit, each next page named by the answer's
// Link: <…>; rel="next". The detail's "siblings" are never used: the hub cuts them short for large
// repositories. A next page is followed only on the hub's own origin, never to the same address
// twice and at most maxPages times; anything else fails the call (badResponse). Emits finished exactly
// once unless cancelled.
class RepoFilesCall : public HubCall {
    Q_OBJECT
public:
    // The most pages one listing follows: a million files at the hub's thousand per page.
    static constexpr int maxPages = 1000;

    RepoFilesCall(const QUrl& detailURL, const QString& repoID, int timeoutMs);

Q_SIGNALS:
    void finished(const RepoFilesOutcome& outcome);

private:
    void fetchTreePage(const QUrl& url);
    void fail(const APIError& error);

    QString repoID;
    int timeoutMs = 0;
    HFRepoFiles listing;
    QList<QUrl> pagesAsked;
};
