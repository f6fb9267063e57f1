/*
 * Turns a local path into a file URL for opening.
 */
#include "platform/Workspace.h"

#include <QDesktopServices>
#include <QUrl>

void openFolder(const QString& path)
{
    if (path.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
