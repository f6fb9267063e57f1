#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// What a hub cache repository folder holds besides its bytes, as far as the Local rows and the download
// choices need it. Reads folder listings and links only (never file contents), on the caller's thread;
// never fails: an unreadable part reads as absent.

struct HubRepoContents {
    // Whether the repository is a finished model: refs/main exists (as isRepoDownloaded asks) and
    // blobs/ holds no partial file
    // (a name ending ".incomplete", as this app's downloads and the hub's own client leave them while
    // fetching).
    bool complete = true;
    // The quantisations of the GGUF weights the snapshot refs/main names holds (ggufQuantisations of the
    // names of its files whose links reach their blobs), each once, in code point order. Empty when the
    // snapshot holds no GGUF weights or refs/main names none.
    QStringList quantisations;
    // For each blob a snapshot links to, by its name in blobs/, the file that links to it, relative to
    // the repository folder ("snapshots/<sha>/sub/model.gguf"): the name people know the blob by. The
    // snapshot refs/main names comes first; an unfinished download's snapshot counts too. The file
    // system's bytes.
    QHash<QByteArray, QByteArray> blobFiles;

    friend bool operator==(const HubRepoContents&, const HubRepoContents&) = default;
};

// The repository folder <hubCacheRoot>/models--owner--name exactly as the file system names it.
HubRepoContents readHubRepoContents(const QByteArray& repoFolder);
// HubRepoContents::complete alone, without reading the snapshot.
bool isHubRepoComplete(const QByteArray& repoFolder);

// The repository paths ("sub/model.gguf") in the snapshot refs/main of repoID names that reach a
// regular file (a link whose blob is missing does not count), as the file system names them: a name
// that is not UTF-8 is kept with its own bytes. Empty for an unsafe id, a repository without refs/main
// or an unsafe sha in it.
QSet<QByteArray> hubSnapshotFiles(const QString& repoID);
