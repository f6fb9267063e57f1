/*
 * Changes environment variables for the whole process, the endpoint last because its URL comes
 * from the listening server.
 */
#include "support/DownloadTestHome.h"

#include <QFile>

bool useDownloadTestHome(const QString& home, TestHttpServer& server)
{
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home + QStringLiteral("/.local/state")));
    for (const char* name : {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME", "HF_TOKEN", "HF_TOKEN_PATH"})
        qunsetenv(name);
    // On failure HF_ENDPOINT keeps its earlier value, while the folders are already redirected.
    if (!server.listen())
        return false;
    qputenv("HF_ENDPOINT", server.url(QStringLiteral("/")).toString().toUtf8());
    return true;
}
