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
    QList<HubTreeEntry> entries;
    for (const HubRepoFile& file : files) {
        const qint64 size = file.claimedSize.value_or(file.content.size());
        entries.append({file.path, gitBlobId(file.content), size,
                        file.lfs ? std::optional<QByteArray>(sha256Hex(file.content)) : std::nullopt});
    }
    serveHubTree(server, repoID, sha, entries);
    for (const HubRepoFile& file : files) {
        const QString resolve =
            QStringLiteral("/") + repoID + QStringLiteral("/resolve/") + sha + QLatin1Char('/') + file.path;
        if (!file.lfs) {
            const QByteArray etag = '"' + gitBlobId(file.content) + '"';
            server.route(resolve, [content = file.content, etag](const TestRequest& request) {
                return TestResponse::file(content, request, etag);
            });
            continue;
        }
        const QByteArray hash = sha256Hex(file.content);
        const QString cdn = QStringLiteral("/cdn/") + QString::fromLatin1(hash);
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

QByteArray hubTreeJson(const QList<HubTreeEntry>& files)
{
    // Folders come before the files in them, as the hub lists them recursively.
    QJsonArray entries;
    QStringList folders;
    for (const HubTreeEntry& file : files) {
        const QStringList parts = file.path.split(QLatin1Char('/'));
        for (int depth = 1; depth < parts.size(); ++depth) {
            const QString folder = parts.mid(0, depth).join(QLatin1Char('/'));
            if (folders.contains(folder))
                continue;
            folders.append(folder);
            entries.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("directory")},
                                       {QStringLiteral("oid"), QString::fromLatin1(gitBlobId(folder.toUtf8()))},
                                       {QStringLiteral("size"), 0},
                                       {QStringLiteral("path"), folder}});
        }
        QJsonObject entry{{QStringLiteral("type"), QStringLiteral("file")},
                          {QStringLiteral("oid"), QString::fromLatin1(file.oid)},
                          {QStringLiteral("path"), file.path}};
        if (file.size)
            entry.insert(QStringLiteral("size"), *file.size);
        if (file.lfsSha256)
            entry.insert(QStringLiteral("lfs"),
                         QJsonObject{{QStringLiteral("oid"), QString::fromLatin1(*file.lfsSha256)},
                                     {QStringLiteral("size"), file.size.value_or(0)},
                                     {QStringLiteral("pointerSize"), 134}});
        entries.append(entry);
    }
    return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

void serveHubTree(TestHttpServer& server, const QString& repoID, const QString& sha, const QList<HubTreeEntry>& files,
                  int pageSize)
{
    const QString path = QStringLiteral("/api/models/") + repoID + QStringLiteral("/tree/") + sha;
    server.route(path, [files, pageSize, url = server.url(path)](const TestRequest& request) {
        const int page = request.query.queryItemValue(QStringLiteral("cursor")).toInt();
        const QList<HubTreeEntry> shown = files.mid(qsizetype(page) * pageSize, pageSize);
        TestResponse response = TestResponse::json(hubTreeJson(shown));
        if ((qsizetype(page) + 1) * pageSize < files.size()) {
            // An absolute link, as the hub sends it, naming the next page by an opaque cursor.
            QUrl next = url;
            next.setQuery(QStringLiteral("expand=false&recursive=true&cursor=%1").arg(page + 1));
            response.withHeader("Link", "<" + next.toEncoded() + ">; rel=\"next\"");
        }
        return response;
    });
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
