#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// A temporary home folder holding fixture model stores in the layouts the real tools write:
//   <home>/.lmstudio/models/<publisher>/<model>/<files>
//   <home>/.cache/huggingface/hub/models--<owner>--<name>/{blobs/<blob>, refs/main, snapshots/<sha>/<path>}
// Constructing one points HOME at it and clears the hub's own variables (HF_HOME, HF_HUB_CACHE, HF_TOKEN,
// XDG_CACHE_HOME, …), so the machine's settings never leak in. The store roots of the catalogue are computed once per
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

    FixtureHome();
    FixtureHome(const FixtureHome&) = delete;
    FixtureHome& operator=(const FixtureHome&) = delete;

    bool isValid() const { return home.isValid(); }
    QString path() const { return home.path(); }
    QString lmStudioModels() const;   // <home>/.lmstudio/models (not created until something is added)
    QString hubCache() const;   // <home>/.cache/huggingface/hub

    // Removes both stores entirely.
    void clearStores();

    // Creates the model folder (and the store) with the files; returns the model folder's path.
    QString addLMStudioModel(const QString& publisher, const QString& model, const QList<File>& files = {});

    static QString defaultSha() { return QStringLiteral("0123456789abcdef0123456789abcdef01234567"); }
    // Creates a repository folder with its blobs and snapshot links; refs/main holds sha when complete.
    // Returns the repository folder's path.
    QString addHubRepo(const QString& repoID, const QList<HubFile>& files, bool complete = true,
                       const QString& sha = defaultSha());

    // A file of exactly size bytes that occupies (almost) no blocks; creates missing folders.
    static bool writeSparseFile(const QString& path, qint64 size);

private:
    QTemporaryDir home;
};
