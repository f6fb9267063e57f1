#pragma once

#include "download/DownloadState.h"

#include <QString>

// The line an explore row shows in place of its size while its download runs or waits paused:
// "9% · 355 KB/s · 2 min left" (the time left only when the total and a speed are known; the bytes so
// far instead of the percentage while the total is unknown; the download's note, such as a lost
// connection's retry, in place of the speed), "Paused · 9%". Empty for every other state: the row then
// shows its size.
QString downloadProgressText(const DownloadState& state);

// "45 s left", "2 min left", "1 h 5 min left", rounded up so that a download never says less than it
// takes.
QString timeLeftText(double seconds);
