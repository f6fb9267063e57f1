#pragma once

// Internal to the download library.

#include "download/ByteRange.h"
#include "download/DownloadFile.h"
#include "download/DownloadSelection.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A file of an unfinished download whose first bytes (or ranges) are in a partial file.
struct SavedPartial {
    int fileIndex = 0;   // into SavedDownload::files
    QString blob;   // the blob the partial file will become
    QByteArray validator;   // what vouches for its bytes; empty: they cannot be continued
    std::optional<qint64> fileSize;   // the file's announced length
    QList<ByteRange> ranges;   // fetched in ranges: each one's progress; empty: one stream from byte 0, which
                               // continues where the partial file ends

    friend bool operator==(const SavedPartial&, const SavedPartial&) = default;
};

// One unfinished download as its state file records it: enough to offer it paused after a restart
// and to continue its files by Range.
struct SavedDownload {
    QString repoID;
    QString sha;
    QList<DownloadFile> files;   // every file to transfer; a placed one carries its blob
    qint64 totalBytes = 0;   // 0 when unknown
    QList<SavedPartial> partials;   // the files begun and not placed
    // The choice the download fetches: its files (absent in files of older versions: every file) and
    // its destination (absent: the hub cache).
    DownloadSelection selection = {};

    friend bool operator==(const SavedDownload&, const SavedDownload&) = default;
};

// The state files of unfinished downloads: one small JSON file per repository under
// $XDG_STATE_HOME/larkspan/downloads (default ~/.local/state/larkspan/downloads), each replaced whole
// on every save. Runs on the caller's thread.
QString downloadStateFolder();
// The state file of repoID: named by a fixed-length hash of the id (the id itself is inside), so that
// no id makes a hidden name or one too long to be replaced.
QString downloadStateFilePath(const QString& repoID);
// False when the file could not be written (the download goes on; it just cannot outlive the app).
bool saveDownloadState(const SavedDownload& saved);
void removeDownloadState(const QString& repoID);
// Every readable state file whose names are all safe to become paths; other files there are removed.
// Files of the first format (one file at a time, a position and one partial) are read too.
QList<SavedDownload> loadDownloadStates();
