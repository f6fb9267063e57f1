#pragma once

#include <QString>

// Whether the user switched the hub off, the way the hub's own tools are switched off: HF_HUB_OFFLINE
// (or the older TRANSFORMERS_OFFLINE) set to 1, ON, YES or TRUE, in any case. Then nothing is sent to
// the hub at all: searches, file lists, owners, avatars and downloads fail at once with
// hubOfflineMessage, and the local stores work as ever. Read on every call.
bool isHubOffline();

inline const QString hubOfflineMessage =
    QStringLiteral("Hugging Face is switched off here: HF_HUB_OFFLINE is set, so Larkspan asks the hub nothing.");
