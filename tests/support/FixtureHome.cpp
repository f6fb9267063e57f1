/*
 * Builds model stores as real folders, files and links below one temporary home that lasts as long
 * as the object. The constructor redirects the environment there first; the add methods then
 * derive their paths from the same store roots, so the variables and the fixtures agree. Model
 * files and layer blobs get a size but no written data, while manifests, configs and refs hold
 * real bytes.
 */
#include "FixtureHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

FixtureHome::FixtureHome()
{
    // Without a temporary folder the environment stays untouched, so a caller has to check
    // isValid() before relying on the redirection.
    if (!home.isValid())
        return;
    qputenv("HOME", QFile::encodeName(home.path()));
    // The hub's own variables would move the cache and bring a token from the machine running the
    // tests: every fixture starts from the defaults under its home.
    for (const char* name : {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                             "HF_TOKEN", "HF_TOKEN_PATH"})
        qunsetenv(name);
    qputenv("OLLAMA_MODELS", QFile::encodeName(ollamaModels()));
    // Port 1 of the loopback: refused at once, so no scan waits on the machine's own Ollama.
    qputenv("OLLAMA_HOST", "127.0.0.1:1");
}

QString FixtureHome::lmStudioModels() const
{
    return home.filePath(QStringLiteral(".lmstudio/models"));
}

QString FixtureHome::hubCache() const
{
    return home.filePath(QStringLiteral(".cache/huggingface/hub"));
}

QString FixtureHome::ollamaModels() const
{
    return home.filePath(QStringLiteral(".ollama/models"));
}

void FixtureHome::clearStores()
{
    // Whole top folders go, not just the model roots, but home and the environment stay, so the
    // add methods can recreate the stores with mkpath.
    QDir(home.filePath(QStringLiteral(".ollama"))).removeRecursively();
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
    // "owner/name" becomes "models--owner--name"; empty parts are dropped, so a doubled or
    // trailing slash adds no extra dashes.
    const QString repo = hubCache() + QStringLiteral("/models--") +
                         repoID.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QStringLiteral("--"));
    QDir().mkpath(repo + QStringLiteral("/blobs"));
    QDir().mkpath(repo + QStringLiteral("/refs"));
    QDir().mkpath(repo + QStringLiteral("/snapshots/") + sha);
    for (const HubFile& file : files) {
        const QString blob = repo + QStringLiteral("/blobs/") + file.blob;
        // Files naming the same blob share one file on disk, and the first size given wins.
        if (!QFileInfo::exists(blob))
            writeSparseFile(blob, file.size);
        const QString link = repo + QStringLiteral("/snapshots/") + sha + QLatin1Char('/') + file.path;
        QDir().mkpath(QFileInfo(link).path());
        // The target is relative to the link's own folder: two steps up leave sha and snapshots,
        // plus one for each folder in the path. "config.json" gives "../../blobs/<blob>",
        // "a/b.bin" gives "../../../blobs/<blob>".
        const QString target = QStringLiteral("../").repeated(file.path.count(QLatin1Char('/')) + 2) +
                               QStringLiteral("blobs/") + file.blob;
        // An existing link is not replaced, so adding the same path under the same sha again keeps
        // the first target.
        QFile::link(target, link);
    }
    // An incomplete repository has its refs folder but gets no main file. A main written by an
    // earlier call for the same repository stays.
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
    // Truncating first drops old content; resize then extends the empty file without writing data,
    // and it reads back as zeros.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

QString FixtureHome::addOllamaManifest(const QString& relativePath, const QByteArray& bytes)
{
    const QString path = ollamaModels() + QStringLiteral("/manifests/") + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QString FixtureHome::addOllamaModel(const QString& registry, const QString& nameSpace, const QString& model,
                                    const QString& tag, const QList<OllamaLayer>& layers, const QByteArray& configJson)
{
    const QString blobs = ollamaModels() + QStringLiteral("/blobs/sha256-");
    QDir().mkpath(ollamaModels() + QStringLiteral("/blobs"));
    // The config blob is named after the real hash of its bytes, so its digest in the manifest
    // holds. Layer digests are taken as given and don't match the zero-filled blobs.
    const QString configHex =
        QString::fromLatin1(QCryptographicHash::hash(configJson, QCryptographicHash::Sha256).toHex());
    QFile config(blobs + configHex);
    if (config.open(QIODevice::WriteOnly))
        config.write(configJson);
    QJsonArray layerList;
    for (const OllamaLayer& layer : layers) {
        // A layer shared between models keeps the blob from the first call; the manifest below
        // still records the size passed this time.
        if (!QFileInfo::exists(blobs + layer.sha256))
            writeSparseFile(blobs + layer.sha256, layer.size);
        layerList.append(QJsonObject{{QStringLiteral("mediaType"), layer.mediaType},
                                     {QStringLiteral("digest"), QString(QStringLiteral("sha256:") + layer.sha256)},
                                     {QStringLiteral("size"), QJsonValue(layer.size)}});
    }
    const QJsonObject manifest{
        {QStringLiteral("schemaVersion"), 2},
        {QStringLiteral("mediaType"), QStringLiteral("application/vnd.docker.distribution.manifest.v2+json")},
        {QStringLiteral("config"),
         QJsonObject{{QStringLiteral("mediaType"), QStringLiteral("application/vnd.docker.container.image.v1+json")},
                     {QStringLiteral("digest"), QString(QStringLiteral("sha256:") + configHex)},
                     {QStringLiteral("size"), QJsonValue(qint64(configJson.size()))}}},
        {QStringLiteral("layers"), layerList}};
    // The tag is the manifest's file name and the other three parts are its folders, so adding the
    // same tag again overwrites the manifest.
    return addOllamaManifest(registry + QLatin1Char('/') + nameSpace + QLatin1Char('/') + model + QLatin1Char('/') +
                                 tag,
                             QJsonDocument(manifest).toJson(QJsonDocument::Compact));
}
