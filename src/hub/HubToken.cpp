#include "hub/HubToken.h"

#include "catalogue/StoreRoots.h"
#include "hub/HubEndpoints.h"

#include <QFile>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A token file holds one short line; anything far larger is not a token.
constexpr qint64 largestTokenFile = 64 * 1024;

// Only a regular file is a token file. It is opened without blocking, so a FIFO or a device under the
// name cannot stall the caller (the main thread): anything else counts as no token.
std::optional<QByteArray> readTokenFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray content(largestTokenFile, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < content.size()) {
        const ssize_t count = ::read(fd, content.data() + filled, std::size_t(content.size() - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        filled += count;
    }
    ::close(fd);
    content.truncate(filled);
    return content;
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

std::optional<QByteArray> hubToken()
{
    std::optional<QByteArray> found;
    if (QByteArray variable = qgetenv("HF_TOKEN").trimmed(); !variable.isEmpty()) {
        found = std::move(variable);
    } else {
        const QString configuredPath = qEnvironmentVariable("HF_TOKEN_PATH");
        found = readTokenFile(configuredPath.isEmpty() ? huggingFaceHome() + QStringLiteral("/token") : configuredPath);
    }
    if (!found)
        return std::nullopt;
    const QByteArray token = found->trimmed();
    // A header value cannot hold a line break or another control character; such a file is not a token.
    const bool printable = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (token.isEmpty() || !printable)
        return std::nullopt;
    return token;
}

void authorizeForHub(QNetworkRequest& request)
{
    if (!sameOrigin(request.url(), hubBaseURL()))
        return;
    if (const std::optional<QByteArray> token = hubToken())
        request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + *token);
}
