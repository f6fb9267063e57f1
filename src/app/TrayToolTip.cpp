/*
 * Counts the downloads by state in one pass, then joins a phrase for each non-zero count.
 */
#include "app/TrayToolTip.h"

#include <QStringList>

QString trayToolTip(const QList<DownloadState>& downloads)
{
    int running = 0;
    int paused = 0;
    for (const DownloadState& state : downloads) {
        // Queued counts as running, so the text says downloading even while everything still
        // waits.
        if (state.isDownloading() || state.isQueued())
            ++running;
        else if (state.isPaused())
            ++paused;
    }
    // Running comes before paused: two and one give "Larkspan — downloading 2 models, 1 download
    // paused".
    QStringList parts;
    if (running > 0)
        parts.append(running == 1 ? QStringLiteral("downloading 1 model")
                                  : QStringLiteral("downloading %1 models").arg(running));
    if (paused > 0)
        parts.append(paused == 1 ? QStringLiteral("1 download paused")
                                 : QStringLiteral("%1 downloads paused").arg(paused));
    if (parts.isEmpty())
        return QStringLiteral("Larkspan");
    return QStringLiteral("Larkspan — ") + parts.join(QStringLiteral(", "));
}
