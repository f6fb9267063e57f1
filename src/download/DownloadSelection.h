#pragma once

#include "download/DownloadDestination.h"
#include "hub/HFRepoFiles.h"

#include <QStringList>

#include <optional>

// What one download fetches and where it puts it: a subset of the repository's files (none: every
// file) and the destination. A plain value.
struct DownloadSelection {
    // Repository paths; none means every file of the repository, as the hub lists them. Names the hub
    // no longer lists are left out; a selection of which the hub lists nothing fails the download.
    std::optional<QStringList> files;
    DownloadDestination destination = DownloadDestination::hubCache;
    // The repository's file list as whoever offered the choice fetched it a moment ago, so the download
    // starts from it rather than asking the hub again; none: the download asks. Used once, never saved.
    std::optional<HFRepoFiles> listing = {};

    friend bool operator==(const DownloadSelection&, const DownloadSelection&) = default;
};
