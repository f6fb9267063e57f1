#include "hub/RepoFilesCall.h"

#include "hub/HubEndpoints.h"
#include "hub/HuggingFaceAPI.h"
#include "hub/LinkHeader.h"

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

}   // namespace

RepoFilesCall::RepoFilesCall(const QUrl& detailURL, const QString& repo, int timeout) : repoID(repo), timeoutMs(timeout)
{
    fetchBody(detailURL, timeoutMs, [this](const DataOutcome& body) {
        const DetailOutcome detail = decoded(body, &decodeModelDetail);
        if (!detail) {
            fail(detail.error());
            return;
        }
        // The listing names the files of one commit: without it there is nothing to list.
        if (!detail.value().sha || detail.value().sha->isEmpty()) {
            fail(APIError::badResponse());
            return;
        }
        listing.sha = detail.value().sha;
        fetchTreePage(HuggingFaceAPI::repoTreeURL(repoID, *listing.sha));
    });
}

void RepoFilesCall::fetchTreePage(const QUrl& url)
{
    pagesAsked.append(url);
    fetchPage(url, timeoutMs, [this, url](const DataOutcome& body, const QByteArray& link) {
        const HubOutcome<QList<HFRepoFiles::File>> page = decoded(body, &decodeRepoTree);
        if (!page) {
            fail(page.error());
            return;
        }
        listing.siblings.append(page.value());
        const std::optional<QUrl> next = nextPageLink(link, url);
        if (!next) {
            const RepoFilesOutcome outcome(listing);
            complete([&] { Q_EMIT finished(outcome); });
            return;
        }
        // The next page is the hub's own: a link elsewhere, a page asked before or an endless listing
        // is no listing.
        if (!isHubURL(*next) || !sameOrigin(*next, apiBaseURL()) || pagesAsked.contains(*next) ||
            pagesAsked.size() >= maxPages) {
            fail(APIError::badResponse());
            return;
        }
        fetchTreePage(*next);
    });
}

void RepoFilesCall::fail(const APIError& error)
{
    complete([&] { Q_EMIT finished(error); });
}
