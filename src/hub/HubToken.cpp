#include "hub/HubToken.h"

#include "catalogue/SmallFile.h"
#include "catalogue/StoreRoots.h"
#include "hub/HubEndpoints.h"

#include <QFile>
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
    if (QByteArray variable = qgetenv("HF_TOKEN").trimmed(); !variable.isEmpty()) {
        found = std::move(variable);
        origin = QStringLiteral("HF_TOKEN");
    } else {
        origin = hubTokenFilePath();
        found = readTokenFile(origin);
    }
    if (!found)
        return std::nullopt;
    const QByteArray token = found->trimmed();
    // A header value cannot hold a line break or another control character; such a file is not a token.
    const bool printable = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (token.isEmpty() || !printable)
        return std::nullopt;
    return HubTokenFound{token, origin};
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
    if (const std::optional<QByteArray> token = hubToken())
        return "Bearer " + *token;
    return std::nullopt;
}
