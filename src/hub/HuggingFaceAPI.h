#pragma once

#include "hub/APIError.h"
#include "hub/AvatarCall.h"
#include "hub/DataCall.h"
#include "hub/ModelDetailCall.h"
#include "hub/OwnerCall.h"
#include "hub/RepoFilesCall.h"
#include "hub/SearchCall.h"

#include <QString>
#include <QUrl>

#include <optional>

// The hub's web API (endpoints under apiBaseURL(), see HubEndpoints.h). Every operation starts at
// once and returns its call object; the result arrives through the call's finished signal on the
// main thread, never synchronously and never after cancel(). Calls release themselves after
// finishing (see HubCall). All requests go through the one HTTP client's shared connections on the
// main thread (hubConnections, HubNetwork.h), separate from the download engine's; call these from
// the main thread only.
class HuggingFaceAPI {
public:
    using APIError = ::APIError;

    HuggingFaceAPI() = delete;

    // Per-request timeouts (no bytes for this long ends the request with a network error).
    struct Timeouts {
        int searchMs = 8000;
        int detailMs = 8000;
        int ownerAttemptMs = 6000;
        int avatarMs = 8000;
    };
    static Timeouts timeouts();
    // For tests of stalling servers; affects calls started afterwards.
    static void setTimeouts(const Timeouts& timeouts);

    // Text-generation models: the search results for query trimmed of blanks and newlines, or, when
    // that is empty or absent, the most downloaded, each with the properties of searchExpandProperties
    // (its size, usedStorage, among them). The list is as the hub sent it.
    static SearchCall* searchModels(const std::optional<QString>& query, int limit);
    // One repository; repoID is "publisher/name".
    static ModelDetailCall* fetchModelDetail(const QString& repoID);
    // Every file of one repository with its size and, for large files, its LFS hash: the commit of
    // revision (a branch, tag or commit; the hub's default branch when absent) from the model detail,
    // then the recursive tree listing of that commit, page by page (RepoFilesCall). Uses the detail's
    // timeout per request. A 404 means no such repository or no such revision.
    static RepoFilesCall* fetchRepoFiles(const QString& repoID, const std::optional<QString>& revision = std::nullopt);
    // An organisation's overview, or the user's when the organisation attempt fails in any way.
    static OwnerCall* fetchOwner(const QString& name);
    // An avatar image (Accept "image/*"); never an error, a null image instead. Only http(s) URLs
    // are requested; anything else gives a null image without a request.
    static AvatarCall* fetchAvatarImage(const QUrl& url);
    // The body of a GET with "Accept: application/json", mapped to APIError as for every API call.
    static DataCall* fetchData(const QUrl& url, int timeoutMs);

    // The properties a search asks the hub to expand: the fields of HFModelSummary.
    static constexpr const char* searchExpandProperties[] = {"downloads",    "likes", "library_name",
                                                             "pipeline_tag", "tags",  "usedStorage"};

    // The URLs the operations request (an invalid QUrl when no URL can be formed).
    static QUrl searchURL(const std::optional<QString>& query, int limit);
    static QUrl modelDetailURL(const QString& repoID);
    // …/organizations/<name>/overview, or …/users/<name>/overview.
    static QUrl ownerOverviewURL(const QString& name, bool user);
    // …/models/<id>, or …/models/<id>/revision/<revision> with the revision as one path segment ("/"
    // in a branch name percent-encoded): where fetchRepoFiles reads the commit.
    static QUrl repoFilesURL(const QString& repoID, const std::optional<QString>& revision);
    // The first page of the recursive tree listing of commit sha:
    // …/models/<id>/tree/<sha>?recursive=true&expand=false.
    static QUrl repoTreeURL(const QString& repoID, const QString& sha);
};
