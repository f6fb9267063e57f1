#pragma once

// Internal to the download library.

#include <QString>

#include <optional>

// One file of a repository being downloaded.
struct DownloadFile {
    QString filename;   // the path inside the repository ("sub/model.gguf"), checked safe before use
    qint64 transferredBytes = 0;   // bytes received for this file; 0 until it is placed
    std::optional<QString> blobHash;   // the blob name it was stored under; absent until placed

    friend bool operator==(const DownloadFile&, const DownloadFile&) = default;
};
