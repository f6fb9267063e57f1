#pragma once

#include "download/DownloadState.h"

#include <QList>

#include <optional>

// How far the unfinished downloads (downloading, queued or paused) are together, 0…1, for the tray
// icon's arc: the bytes so far over the bytes of those whose total is known (0 while no total is
// known). A paused download keeps its place in the arc, so pausing freezes the arc rather than taking
// it away. None while no download is unfinished: failed and completed downloads do not count.
std::optional<double> trayProgress(const QList<DownloadState>& downloads);
