#include "hub/HubToken.h"

#include "catalogue/SmallFile.h"
#include "catalogue/StoreRoots.h"
#include "hub/HubEndpoints.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

// A token file holds one short line; anything far larger is not a token.
constexpr qint64 largestTokenFile = 64 * 1024;

// Only a regular file is a token file, read without blocking (readSmallFile): a FIFO or a device under
// the name cannot stall the caller (the main thread), and anything else counts as no token.
std::optional<QByteArray> readTokenFile(const QString& path)
{
    return readSmallFile(QFile::encodeName(path), largestTokenFile);
}

int defaultPort(const QString& scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.isValid() && b.isValid() && a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(defaultPort(a.scheme())) == b.port(defaultPort(b.scheme()));
}

QByteArray authorizationOf(const QByteArray& token)
{
    return "Bearer " + token;
}

QByteArray digestOf(const QByteArray& authorization)
{
    return QCryptographicHash::hash(authorization, QCryptographicHash::Sha256);
}

// The digests of the authorizations the hub refused. Reached from the main thread and, through the
// error texts, from whoever builds one; guarded, since it outlives any one caller.
struct RefusedTokens {
    QMutex lock;
    QSet<QByteArray> digests;
};

RefusedTokens& refusedTokens()
{
    static RefusedTokens refused;
    return refused;
}

bool isRefused(const QByteArray& authorization)
{
    RefusedTokens& refused = refusedTokens();
    const QMutexLocker locker(&refused.lock);
    return !refused.digests.isEmpty() && refused.digests.contains(digestOf(authorization));
}

}   // namespace

QString hubTokenFilePath()
{
    const QString configuredPath = qEnvironmentVariable("HF_TOKEN_PATH");
    return configuredPath.isEmpty() ? huggingFaceHome() + QStringLiteral("/token") : configuredPath;
}

std::optional<HubTokenFound> findHubToken()
{
    std::optional<QByteArray> found;
    QString origin;
    bool fromFile = false;
    // The variables in the order the hub's own client reads them; an empty one counts as unset.
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN"}) {
        if (QByteArray variable = qgetenv(name).trimmed(); !variable.isEmpty()) {
            found = std::move(variable);
            origin = QString::fromLatin1(name);
            break;
        }
    }
    if (!found) {
        origin = hubTokenFilePath();
        fromFile = true;
        found = readTokenFile(origin);
    }
    if (!found)
        return std::nullopt;
    const QByteArray token = found->trimmed();
    // A header value cannot hold a line break or another control character; such a file is not a token.
    const bool printable = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (token.isEmpty() || !printable)
        return std::nullopt;
    return HubTokenFound{token, origin, fromFile};
}

std::optional<QByteArray> hubToken()
{
    if (std::optional<HubTokenFound> found = findHubToken())
        return found->token;
    return std::nullopt;
}

std::optional<QByteArray> hubAuthorizationFor(const QUrl& url)
{
    if (!sameOrigin(url, hubBaseURL()))
        return std::nullopt;
    const std::optional<QByteArray> token = hubToken();
    if (!token)
        return std::nullopt;
    QByteArray authorization = authorizationOf(*token);
    if (isRefused(authorization))
        return std::nullopt;
    return authorization;
}

void markHubTokenRefused(const QByteArray& authorization)
{
    if (authorization.isEmpty())
        return;
    RefusedTokens& refused = refusedTokens();
    const QMutexLocker locker(&refused.lock);
    refused.digests.insert(digestOf(authorization));
}

bool isHubTokenRefused()
{
    const std::optional<QByteArray> token = hubToken();
    return token && isRefused(authorizationOf(*token));
}
