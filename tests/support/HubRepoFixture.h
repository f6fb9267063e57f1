#pragma once

#include "support/TestHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A repository served by the local test server the way the hub serves one: the model detail asked with
// blobs=true at /api/models/<id> (every sibling with its Git blob id and size, LFS files with their
// LFS record), the tree listing of the commit (serveHubTree), small files at <id>/resolve/<sha>/<path> with their blob
// id as ETag, and LFS files there as a redirect naming their SHA-256 (X-Linked-Etag, X-Linked-Size) to /cdn/<sha256>.
struct HubRepoFile {
    QString path;
    QByteArray content;
    bool lfs = false;
    std::optional<qint64> claimedSize = {};   // the size the listing announces, when it differs from the bytes
};

void serveHubRepo(TestHttpServer& server, const QString& repoID, const QString& sha, const QList<HubRepoFile>& files);

// One file of a tree listing.
struct HubTreeEntry {
    QString path;
    QByteArray oid;   // the Git blob id
    std::optional<qint64> size;   // none: left out of the entry
    std::optional<QByteArray> lfsSha256;   // for an LFS file
};

// The recursive tree listing of the files at <id>/tree/<sha> (/api/models/…), as the hub answers it:
// entries {type, oid, size, path, lfs {oid, size, pointerSize}}, the folders of the files listed too
// (type "directory", size 0), in pages of pageSize entries of files (the hub's pages hold 1000), each
// but the last naming the next by an absolute Link: <…&cursor=…>; rel="next".
void serveHubTree(TestHttpServer& server, const QString& repoID, const QString& sha, const QList<HubTreeEntry>& files,
                  int pageSize = 1000);
QByteArray hubTreeJson(const QList<HubTreeEntry>& files);

// The repository paths the server was asked for under <id>/resolve/<sha>/, sorted: several files
// are fetched at once, so their arrival order means nothing.
QStringList resolvedHubFiles(const TestHttpServer& server, const QString& repoID, const QString& sha);

// The request paths under /cdn/ (the transfers of LFS files), sorted.
QStringList cdnTransfers(const TestHttpServer& server);

QByteArray sha256Hex(const QByteArray& content);
QByteArray gitBlobId(const QByteArray& content);
// size bytes of a pattern that differs with seed, so that bytes out of place fail their digest.
QByteArray patternedBytes(qint64 size, int seed);
