#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// A temporary home folder holding fixture model stores in the layouts the real tools write:
//   <home>/.lmstudio/models/<publisher>/<model>/<files>
//   <home>/.cache/huggingface/hub/models--<owner>--<name>/{blobs/<blob>, refs/main, snapshots/<sha>/<path>}
//   <home>/.ollama/models/{manifests/<registry>/<namespace>/<model>/<tag>, blobs/sha256-<hex>}
// Constructing one points HOME at it and clears the hub's own variables (HF_HOME, HF_HUB_CACHE, HF_TOKEN,
// XDG_CACHE_HOME, …), so the machine's settings never leak in; OLLAMA_MODELS points at <home>/.ollama/models
// and OLLAMA_HOST at a loopback port where nothing listens. The store roots of the catalogue are computed once per
// process, so create one FixtureHome before anything asks for them and keep it for the whole test executable; use
// clearStores() between cases. Files are sparse: a size of gigabytes costs no disk space.
class FixtureHome {
public:
    struct File {
        QString path;   // relative to the model folder; may contain "/"
        qint64 size = 0;
    };
    struct HubFile {
        QString path;   // file path inside the repository
        QString blob;   // blob name; files with the same blob share its bytes
        qint64 size = 0;
    };

    // One layer of an Ollama manifest; its blob is created sparse unless it exists.
    struct OllamaLayer {
        QString mediaType;
        QString sha256;   // 64 hex digits
        qint64 size = 0;
    };
    static QString ollamaWeights() { return QStringLiteral("application/vnd.ollama.image.model"); }

    FixtureHome();
    FixtureHome(const FixtureHome&) = delete;
    FixtureHome& operator=(const FixtureHome&) = delete;

    bool isValid() const { return home.isValid(); }
    QString path() const { return home.path(); }
    QString lmStudioModels() const;   // <home>/.lmstudio/models (not created until something is added)
    QString hubCache() const;   // <home>/.cache/huggingface/hub
    QString ollamaModels() const;   // <home>/.ollama/models (not created until something is added)

    // Removes both stores entirely.
    void clearStores();

    // Creates the model folder (and the store) with the files; returns the model folder's path.
    QString addLMStudioModel(const QString& publisher, const QString& model, const QList<File>& files = {});

    static QString defaultSha() { return QStringLiteral("0123456789abcdef0123456789abcdef01234567"); }
    // Creates a repository folder with its blobs and snapshot links; refs/main holds sha when complete.
    // Returns the repository folder's path.
    QString addHubRepo(const QString& repoID, const QList<HubFile>& files, bool complete = true,
                       const QString& sha = defaultSha());

    // Writes the manifest <registry>/<namespace>/<model>/<tag> in the shape Ollama writes (schemaVersion 2,
    // a config and the layers, each with mediaType, digest "sha256:<hex>" and size) and creates the
    // blobs; the config blob holds configJson. Returns the manifest's path.
    QString addOllamaModel(const QString& registry, const QString& nameSpace, const QString& model, const QString& tag,
                           const QList<OllamaLayer>& layers, const QByteArray& configJson = "{}");
    // Writes a manifest file with exactly these bytes; returns its path.
    QString addOllamaManifest(const QString& relativePath, const QByteArray& bytes);

    // A file of exactly size bytes that occupies (almost) no blocks; creates missing folders.
    static bool writeSparseFile(const QString& path, qint64 size);

private:
    QTemporaryDir home;
};
