#pragma once

#include "download/DownloadFile.h"
#include "download/DownloadSelection.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One unfinished download as its state file records it: enough to offer it paused after a restart
// and to continue its current file by Range.
struct SavedDownload {
    QString repoID;
    QString sha;
    QList<DownloadFile> files;   // every file; those before currentIndex are placed
    int currentIndex = 0;
    qint64 totalBytes = 0;   // 0 when unknown
    std::optional<QString> partialBlob;   // the blob whose partial file holds the current file's first bytes
    QByteArray validator;   // what vouches for those bytes; empty: they cannot be continued
    std::optional<qint64> fileSize;   // the current file's announced length
    // The choice the download fetches: its files (absent in files of older versions: every file) and
    // its destination (absent: the hub cache).
    DownloadSelection selection = {};

    friend bool operator==(const SavedDownload&, const SavedDownload&) = default;
};

// The state files of unfinished downloads: one small JSON file per repository under
// $XDG_STATE_HOME/larkspan/downloads (default ~/.local/state/larkspan/downloads), each replaced whole
// on every save. Runs on the caller's thread.
QString downloadStateFolder();
// False when the file could not be written (the download goes on; it just cannot outlive the app).
bool saveDownloadState(const SavedDownload& saved);
void removeDownloadState(const QString& repoID);
// Every readable state file whose names are all safe to become paths; other files there are removed.
QList<SavedDownload> loadDownloadStates();
