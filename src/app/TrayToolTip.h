#pragma once

#include "download/DownloadState.h"

#include <QList>
#include <QString>

// The tray icon's tool tip: the app's name, then what its downloads are doing, so a download that
// runs or waits paused (also one restored from an earlier run) shows without opening the menu.
// Downloads that completed or failed are not counted.
QString trayToolTip(const QList<DownloadState>& downloads);
