#pragma once

#include "download/DownloadState.h"

#include <QString>

#include <functional>
#include <optional>

class DownloadManager;

// What an explore row asks of the downloads. The row's owner hands these in, so a row never reaches
// for a manager of its own accord, and a test can stand in for the manager.
struct DownloadActions {
    std::function<std::optional<DownloadState>(const QString& repoID)> registeredState;
    std::function<void(const QString& repoID, qint64 knownTotalBytes)> startDownload;
    std::function<void(const QString& repoID)> pauseDownload;
    std::function<void(const QString& repoID)> resumeDownload;

    // The actions of `manager`, which must outlive every row that is given them.
    static DownloadActions of(DownloadManager& manager);
};
