#include "catalogue/StoreRoots.h"

#include <QDir>

QString lmStudioRoot()
{
    static const QString root = QDir::cleanPath(QDir::homePath() + QStringLiteral("/.lmstudio/models"));
    return root;
}

QString hubCacheRoot()
{
    static const QString root = QDir::cleanPath(QDir::homePath() + QStringLiteral("/.cache/huggingface/hub"));
    return root;
}
