#pragma once

#include "download/DownloadState.h"

#include <QString>

// What a desktop notification says of a download that ended: "Downloaded Plover 1B (Q8_0)" for a
// completed one, "Download of Plover 1B (Q8_0) failed: <why>" for a failed one; the name is the
// repository's display name, the parenthesis the choice the user picked (none when `choiceLabel` is
// empty). Empty for any other state.
QString downloadNoticeText(const QString& repoID, const QString& choiceLabel, const DownloadState& state);
