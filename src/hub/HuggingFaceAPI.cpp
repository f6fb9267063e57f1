#include "hub/HuggingFaceAPI.h"

#include "hub/HubEndpoints.h"

namespace {

HuggingFaceAPI::Timeouts& currentTimeouts()
{
    // Local to the function, so the defaults exist before the first use whatever the order of
    // static initialisation.
    static HuggingFaceAPI::Timeouts timeouts;
    return timeouts;
}

// A query item's value, percent-encoded as a query component: "+", "&", "=", "#" and blanks arrive
// as the characters they are, never as delimiters or a space.
QString queryItem(const char* key, const QString& value)
{
    // For example, key "search" with "a+b c" gives "search=a%2Bb%20c"; the encoded text is plain
    // ASCII, so fromLatin1 loses nothing.
    return QLatin1String(key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}   // namespace

HuggingFaceAPI::Timeouts HuggingFaceAPI::timeouts()
{
    return currentTimeouts();
}

void HuggingFaceAPI::setTimeouts(const Timeouts& timeouts)
{
    currentTimeouts() = timeouts;
}

QUrl HuggingFaceAPI::searchURL(const std::optional<QString>& query, int limit)
{
    QUrl url = appendingPath(apiBaseURL(), QStringLiteral("models"));
    if (!url.isValid())
        return {};
    QStringList items{queryItem("pipeline_tag", QStringLiteral("text-generation")),
                      queryItem("limit", QString::number(limit))};
    const QString text = query.value_or(QString()).trimmed();
    if (!text.isEmpty()) {
        items.append(queryItem("search", text));
    } else {
        items.append(queryItem("sort", QStringLiteral("downloads")));
        items.append(queryItem("direction", QStringLiteral("-1")));
    }
    // The answer then carries the fields a row shows, its size among them, so a search needs no
    // detail call per result. With expand the hub sends only the properties named (and the id).
    for (const char* property : searchExpandProperties)
        items.append(queryItem("expand", QString::fromLatin1(property)));
    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QUrl HuggingFaceAPI::ownerOverviewURL(const QString& name, bool user)
{
    return appendingPathSegments(apiBaseURL(), {user ? QStringLiteral("users") : QStringLiteral("organizations"), name,
                                                QStringLiteral("overview")});
}

QUrl HuggingFaceAPI::modelDetailURL(const QString& repoID)
{
    return appendingPath(appendingPath(apiBaseURL(), QStringLiteral("models")), repoID);
}

QUrl HuggingFaceAPI::repoFilesURL(const QString& repoID, const std::optional<QString>& revision)
{
    QUrl url = modelDetailURL(repoID);
    if (revision)
        url = appendingPathSegments(url, {QStringLiteral("revision"), *revision});
    return url.isValid() ? url : QUrl();
}

QUrl HuggingFaceAPI::repoTreeURL(const QString& repoID, const QString& sha)
{
    QUrl url = appendingPathSegments(modelDetailURL(repoID), {QStringLiteral("tree"), sha});
    if (!url.isValid())
        return {};
    url.setQuery(queryItem("recursive", QStringLiteral("true")) + QLatin1Char('&') +
                     queryItem("expand", QStringLiteral("false")),
                 QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

SearchCall* HuggingFaceAPI::searchModels(const std::optional<QString>& query, int limit)
{
    return new SearchCall(searchURL(query, limit), currentTimeouts().searchMs);
}

ModelDetailCall* HuggingFaceAPI::fetchModelDetail(const QString& repoID)
{
    return new ModelDetailCall(modelDetailURL(repoID), currentTimeouts().detailMs);
}

RepoFilesCall* HuggingFaceAPI::fetchRepoFiles(const QString& repoID, const std::optional<QString>& revision)
{
    return new RepoFilesCall(repoFilesURL(repoID, revision), repoID, currentTimeouts().detailMs);
}

OwnerCall* HuggingFaceAPI::fetchOwner(const QString& name)
{
    const QUrl api = apiBaseURL();
    // The timeout counts per attempt: with the default 6000 ms, a server that stalls on both URLs
    // holds the call for about 12 seconds.
    return new OwnerCall(
        appendingPathSegments(api, {QStringLiteral("organizations"), name, QStringLiteral("overview")}),
        appendingPathSegments(api, {QStringLiteral("users"), name, QStringLiteral("overview")}),
        currentTimeouts().ownerAttemptMs);
}

AvatarCall* HuggingFaceAPI::fetchAvatarImage(const QUrl& url)
{
    return new AvatarCall(url, currentTimeouts().avatarMs);
}

DataCall* HuggingFaceAPI::fetchData(const QUrl& url, int timeoutMs)
{
    return new DataCall(url, timeoutMs);
}
