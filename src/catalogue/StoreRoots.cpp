#include "catalogue/StoreRoots.h"

#include <QDir>

namespace {

// The value of a path variable with "~" expanded, or empty when it is unset or empty.
QString pathVariable(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return {};
    if (value == QLatin1String("~"))
        return QDir::homePath();
    if (value.startsWith(QLatin1String("~/")))
        return QDir::cleanPath(QDir::homePath() + value.mid(1));
    return QDir::cleanPath(value);
}

}   // namespace

QString lmStudioRoot()
{
    static const QString root = QDir::cleanPath(QDir::homePath() + QStringLiteral("/.lmstudio/models"));
    return root;
}

QString hubCacheRoot()
{
    static const QString root = hubCacheRootFromEnvironment();
    return root;
}

QString hubCacheRootFromEnvironment()
{
    for (const char* name : {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE"}) {
        if (QString root = pathVariable(name); !root.isEmpty())
            return root;
    }
    return huggingFaceHome() + QStringLiteral("/hub");
}

QString huggingFaceHome()
{
    if (QString home = pathVariable("HF_HOME"); !home.isEmpty())
        return home;
    if (const QString cache = pathVariable("XDG_CACHE_HOME"); !cache.isEmpty())
        return cache + QStringLiteral("/huggingface");
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.cache/huggingface"));
}
