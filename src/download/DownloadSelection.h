#pragma once

#include "download/DownloadDestination.h"

#include <QStringList>

#include <optional>

// What one download fetches and where it puts it: a subset of the repository's files (none: every
// file) and the destination. A plain value.
struct DownloadSelection {
    // Repository paths; none means every file of the repository, as the hub lists them. Names the hub
    // no longer lists are left out; a selection of which the hub lists nothing fails the download.
    std::optional<QStringList> files;
    DownloadDestination destination = DownloadDestination::hubCache;

    friend bool operator==(const DownloadSelection&, const DownloadSelection&) = default;
};
