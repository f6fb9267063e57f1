#pragma once

#include "download/DownloadState.h"

#include <QList>

#include <optional>

// How far the running downloads (downloading or queued) are together, 0…1, for the tray icon's arc:
// the bytes so far over the bytes of those whose total is known (0 while no total is known). None
// while nothing runs: paused, failed and completed downloads do not count.
std::optional<double> trayProgress(const QList<DownloadState>& downloads);
