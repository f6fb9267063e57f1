#include "platform/Workspace.h"

#include <QDesktopServices>
#include <QUrl>

#include <utility>

namespace {

std::function<void(const QString&)>& openFolderHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

}   // namespace

void openFolder(const QString& path)
{
    if (path.isEmpty())
        return;
    if (const auto& handler = openFolderHandler()) {
        handler(path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void setOpenFolderHandlerForTesting(std::function<void(const QString& path)> handler)
{
    openFolderHandler() = std::move(handler);
}
