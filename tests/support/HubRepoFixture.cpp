/*
 * Plays a model hub: serveHubRepo registers a repository's metadata and downloads on the test
 * server, and two query functions read the server's request log to show what was fetched. Plain
 * files are answered at their resolve path, while LFS files are redirected to a path under /cdn/.
 * Metadata and ETags use the same content hashes, so a client can compare them.
 */
#include "support/HubRepoFixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray sha256Hex(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

QByteArray gitBlobId(const QByteArray& content)
{
    // Git hashes a header before the content: "hello" is hashed as "blob 5", a zero byte, then
    // "hello".
    return QCryptographicHash::hash(QByteArray("blob " + QByteArray::number(content.size()) + '\0' + content),
                                    QCryptographicHash::Sha1)
        .toHex();
}

QByteArray patternedBytes(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 31 alone repeats every 256 bytes; i / 251 shifts the pattern so that blocks differ. With
    // seed 1, byte 0 is 7 and byte 256 is 8.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + i / 251) & 0xff);
    return bytes;
}

void serveHubRepo(TestHttpServer& server, const QString& repoID, const QString& sha, const QList<HubRepoFile>& files)
{
    QJsonArray siblings;
    for (const HubRepoFile& file : files) {
        // claimedSize changes only the sizes in the metadata; the bytes served and X-Linked-Size
        // keep the real length.
        const qint64 size = file.claimedSize.value_or(file.content.size());
        QJsonObject sibling{{QStringLiteral("rfilename"), file.path},
                            {QStringLiteral("blobId"), QString::fromLatin1(gitBlobId(file.content))},
                            {QStringLiteral("size"), size}};
        if (file.lfs)
            sibling.insert(QStringLiteral("lfs"),
                           QJsonObject{{QStringLiteral("sha256"), QString::fromLatin1(sha256Hex(file.content))},
                                       {QStringLiteral("size"), size},
                                       {QStringLiteral("pointerSize"), 134}});
        siblings.append(sibling);
    }
    const QJsonObject detail{{QStringLiteral("_id"), QStringLiteral("66b2e1d3f5a7c9e1b3d5f7a9")},
                             {QStringLiteral("id"), repoID},
                             {QStringLiteral("modelId"), repoID},
                             {QStringLiteral("sha"), sha},
                             {QStringLiteral("siblings"), siblings}};
    server.routeJson(QStringLiteral("/api/models/") + repoID, QJsonDocument(detail).toJson(QJsonDocument::Compact));
    for (const HubRepoFile& file : files) {
        const QString resolve =
            QStringLiteral("/") + repoID + QStringLiteral("/resolve/") + sha + QLatin1Char('/') + file.path;
        if (!file.lfs) {
            const QByteArray etag = '"' + gitBlobId(file.content) + '"';
            // The handler runs after this loop has ended, so it holds its own copy of the content,
            // not a reference to file.
            server.route(resolve, [content = file.content, etag](const TestRequest& request) {
                return TestResponse::file(content, request, etag);
            });
            continue;
        }
        const QByteArray hash = sha256Hex(file.content);
        // The path is the content hash, so LFS files with equal content share it.
        const QString cdn = QStringLiteral("/cdn/") + QString::fromLatin1(hash);
        // The redirect itself carries the hash and real size, so a client can learn both before
        // following it.
        server.route(resolve, [cdn, hash, size = file.content.size()](const TestRequest&) {
            return TestResponse::redirect(cdn.toLatin1())
                .withHeader("X-Linked-Etag", '"' + hash + '"')
                .withHeader("X-Linked-Size", QByteArray::number(size));
        });
        server.route(cdn, [content = file.content, hash](const TestRequest& request) {
            return TestResponse::file(content, request, '"' + hash + '"');
        });
    }
}

QStringList resolvedHubFiles(const TestHttpServer& server, const QString& repoID, const QString& sha)
{
    const QString prefix = QStringLiteral("/") + repoID + QStringLiteral("/resolve/") + sha + QLatin1Char('/');
    QStringList asked;
    for (const TestRequest& request : server.requests()) {
        if (request.path.startsWith(prefix))
            asked.append(request.path.mid(prefix.size()));
    }
    // Sorting makes the result independent of the order in which requests arrived; repeated
    // requests stay as duplicates.
    asked.sort();
    return asked;
}

QStringList cdnTransfers(const TestHttpServer& server)
{
    // Only LFS content is served under this prefix, so plain files don't appear here.
    QStringList asked;
    for (const TestRequest& request : server.requests()) {
        if (request.path.startsWith(QStringLiteral("/cdn/")))
            asked.append(request.path);
    }
    asked.sort();
    return asked;
}
