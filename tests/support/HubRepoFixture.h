#pragma once

#include "support/TestHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A repository served by the local test server the way the hub serves one: the model detail asked with
// blobs=true at /api/models/<id> (every sibling with its Git blob id and size, LFS files with their
// LFS record), small files at <id>/resolve/<sha>/<path> with their blob id as ETag, and LFS files there
// as a redirect naming their SHA-256 (X-Linked-Etag, X-Linked-Size) to /cdn/<sha256>.
struct HubRepoFile {
    QString path;
    QByteArray content;
    bool lfs = false;
    std::optional<qint64> claimedSize = {};   // the size the listing announces, when it differs from the bytes
};

void serveHubRepo(TestHttpServer& server, const QString& repoID, const QString& sha, const QList<HubRepoFile>& files);

// The repository paths the server was asked for under <id>/resolve/<sha>/, sorted: several files
// are fetched at once, so their arrival order means nothing.
QStringList resolvedHubFiles(const TestHttpServer& server, const QString& repoID, const QString& sha);

// The request paths under /cdn/ (the transfers of LFS files), sorted.
QStringList cdnTransfers(const TestHttpServer& server);

QByteArray sha256Hex(const QByteArray& content);
QByteArray gitBlobId(const QByteArray& content);
// size bytes of a pattern that differs with seed, so that bytes out of place fail their digest.
QByteArray patternedBytes(qint64 size, int seed);
