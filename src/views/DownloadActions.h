#pragma once

#include "download/DownloadChoices.h"
#include "download/DownloadSelection.h"
#include "download/DownloadState.h"

#include <QString>

#include <functional>
#include <optional>

class DownloadManager;
class QObject;

// What an explore row asks of the downloads. The row's owner hands these in, so a row never reaches
// for a manager of its own accord, and a test can stand in for the manager. Actions left empty are
// not offered: without fetchChoices and startSelection a row downloads whole repositories.
struct DownloadActions {
    using ChoicesFound = std::function<void(const std::optional<DownloadChoices>& choices)>;

    std::function<std::optional<DownloadState>(const QString& repoID)> registeredState;
    std::function<void(const QString& repoID, qint64 knownTotalBytes)> startDownload;
    std::function<void(const QString& repoID)> pauseDownload;
    std::function<void(const QString& repoID)> resumeDownload;
    // Asks the hub for repoID's files and calls found once, on the main thread, with them grouped into
    // choices, or with none when the hub could not say; never after context is destroyed.
    std::function<void(const QString& repoID, QObject* context, ChoicesFound found)> fetchChoices;
    // Starts a download of the selected files of repoID.
    std::function<void(const QString& repoID, qint64 knownTotalBytes, const DownloadSelection& selection)>
        startSelection;

    // The actions of `manager`, which must outlive every row that is given them; choices come from the hub.
    static DownloadActions of(DownloadManager& manager);
};
