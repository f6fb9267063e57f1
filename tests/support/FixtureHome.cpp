#include "FixtureHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

FixtureHome::FixtureHome()
{
    if (!home.isValid())
        return;
    qputenv("HOME", QFile::encodeName(home.path()));
    // The hub's own variables would move the cache and bring a token from the machine running the
    // tests: every fixture starts from the defaults under its home.
    for (const char* name :
         {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME", "HF_TOKEN", "HF_TOKEN_PATH"})
        qunsetenv(name);
}

QString FixtureHome::lmStudioModels() const
{
    return home.filePath(QStringLiteral(".lmstudio/models"));
}

QString FixtureHome::hubCache() const
{
    return home.filePath(QStringLiteral(".cache/huggingface/hub"));
}

void FixtureHome::clearStores()
{
    QDir(home.filePath(QStringLiteral(".lmstudio"))).removeRecursively();
    QDir(home.filePath(QStringLiteral(".cache"))).removeRecursively();
}

QString FixtureHome::addLMStudioModel(const QString& publisher, const QString& model, const QList<File>& files)
{
    const QString folder = lmStudioModels() + QLatin1Char('/') + publisher + QLatin1Char('/') + model;
    QDir().mkpath(folder);
    for (const File& file : files)
        writeSparseFile(folder + QLatin1Char('/') + file.path, file.size);
    return folder;
}

QString FixtureHome::addHubRepo(const QString& repoID, const QList<HubFile>& files, bool complete, const QString& sha)
{
    const QString repo = hubCache() + QStringLiteral("/models--") +
                         repoID.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QStringLiteral("--"));
    QDir().mkpath(repo + QStringLiteral("/blobs"));
    QDir().mkpath(repo + QStringLiteral("/refs"));
    QDir().mkpath(repo + QStringLiteral("/snapshots/") + sha);
    for (const HubFile& file : files) {
        const QString blob = repo + QStringLiteral("/blobs/") + file.blob;
        if (!QFileInfo::exists(blob))
            writeSparseFile(blob, file.size);
        const QString link = repo + QStringLiteral("/snapshots/") + sha + QLatin1Char('/') + file.path;
        QDir().mkpath(QFileInfo(link).path());
        const QString target = QStringLiteral("../").repeated(file.path.count(QLatin1Char('/')) + 2) +
                               QStringLiteral("blobs/") + file.blob;
        QFile::link(target, link);
    }
    if (complete) {
        QFile ref(repo + QStringLiteral("/refs/main"));
        if (ref.open(QIODevice::WriteOnly | QIODevice::Truncate))
            ref.write(sha.toUtf8());
    }
    return repo;
}

bool FixtureHome::writeSparseFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}
