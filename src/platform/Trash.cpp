#include "platform/Trash.h"

std::optional<QString> moveToTrashNow(const QString&, QString*)
{
    return QStringLiteral("Not available.");
}

void moveToTrash(const QString& path, QObject*, std::function<void(std::optional<QString>)> done)
{
    done(moveToTrashNow(path));
}
