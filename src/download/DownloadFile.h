#pragma once

// Internal to the download library.

#include <QString>

#include <optional>

// One file of a repository being downloaded.
struct DownloadFile {
    QString filename;   // the path inside the repository ("sub/model.gguf"), checked safe before use
    qint64 transferredBytes = 0;   // bytes received for this file; 0 until it is placed
    std::optional<QString> blobHash;   // the blob name it was stored under; absent until placed
    // The file's size as the repository's file list gave it, when it did: the most bytes its answer may
    // bring, and whether it is too large for one answer (DownloadTuning::singleAnswerLimit).
    std::optional<qint64> listedSize = std::nullopt;

    friend bool operator==(const DownloadFile&, const DownloadFile&) = default;
};
