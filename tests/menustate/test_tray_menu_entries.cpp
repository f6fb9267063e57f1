#include "catalogue/Catalogue.h"
#include "download/DownloadState.h"
#include "menustate/LocalState.h"
#include "menustate/TrayMenuEntries.h"

#include <QTest>

namespace {

ModelEntry entry(const QString& publisher, const QString& repo, Source source, qint64 bytes, bool loaded,
                 const QStringList& quantisations = {})
{
    ModelEntry made{
        ParsedModel(publisher, repo, QStringLiteral("/models/") + publisher + QLatin1Char('/') + repo, source), bytes,
        QDateTime::fromSecsSinceEpoch(bytes), loaded};
    made.quantisations = quantisations;
    return made;
}

QStringList texts(const QList<TrayMenuEntry>& entries)
{
    QStringList result;
    for (const TrayMenuEntry& line : entries)
        result.append(line.text);
    return result;
}

}   // namespace

// The lines of the menu a tray host draws, from the same state the panel shows.
class TrayMenuEntriesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linesFollowTheSnapshotAndTheDownloads()
    {
        Catalogue catalogue;
        LocalState state(catalogue);
        CatalogueSnapshot snapshot;
        snapshot.lmEntries = {
            entry(QStringLiteral("acme"), QStringLiteral("Corvid-3B-Instruct-GGUF"), Source::lmStudio, 2100000000,
                  true),
            entry(QStringLiteral("acme"), QStringLiteral("Plover-1B"), Source::lmStudio, 900000000, false)};
        snapshot.hfEntries = {};
        snapshot.totalBytes = 3000000000;
        Q_EMIT catalogue.snapshotChanged(snapshot);

        QMap<QString, DownloadState> downloads;
        downloads.insert(QStringLiteral("acme/Heron-7B"),
                         DownloadState::downloading(0.426, 426000000, 1000000000, 5e6));
        downloads.insert(QStringLiteral("acme/Ibis-2B"), DownloadState::paused(0.1, 10, 0));
        downloads.insert(QStringLiteral("acme/Jay-1B"), DownloadState::queued());
        // An unknown total is left out; ended downloads are the panel's notices, not lines.
        downloads.insert(QStringLiteral("acme/Kite-1B"), DownloadState::completed());

        const QList<TrayMenuEntry> lines = trayMenuEntries(state, downloads);
        QCOMPARE(texts(lines), QStringList({
                                   QStringLiteral("LM Studio (2)"),
                                   QStringLiteral("● Corvid 3B Instruct — GGUF, 2.1 GB, loaded"),
                                   QStringLiteral("Plover 1B — 900 MB"),
                                   QStringLiteral("Hugging Face (0)"),
                                   QStringLiteral("No models"),
                                   QStringLiteral("Downloading Heron 7B — 42 % of 1 GB"),
                                   QStringLiteral("Paused: Ibis 2B — 10 %"),
                                   QStringLiteral("Waiting to download Jay 1B"),
                                   QStringLiteral("Total: 3 GB"),
                               }));
        const TrayMenuEntry& corvid = lines.at(1);
        QCOMPARE(corvid.kind, TrayMenuEntry::Kind::model);
        QCOMPARE(corvid.key, QStringLiteral("acme/corvid-3b-instruct-gguf"));
        QCOMPARE(corvid.model->fullPath(), QStringLiteral("/models/acme/Corvid-3B-Instruct-GGUF"));
        QCOMPARE(corvid.bytes, qint64(2100000000));
        QCOMPARE(lines.at(5).repoID, QStringLiteral("acme/Heron-7B"));

        // The section's sort mode orders its lines, as in the panel: smallest first.
        state.sizeSortRequested(Source::lmStudio);
        const QList<TrayMenuEntry> sorted = trayMenuEntries(state, {});
        QCOMPARE(sorted.at(1).text, QStringLiteral("Plover 1B — 900 MB"));

        // A new snapshot is new lines: a hub model with its quantisations, no longer loaded.
        snapshot.lmEntries.removeLast();
        snapshot.lmEntries.first().loaded = false;
        snapshot.hfEntries = {entry(QStringLiteral("acme"), QStringLiteral("Wren-8B-GGUF"), Source::huggingFace,
                                    5000000000, false, {QStringLiteral("Q4_K_M")})};
        Q_EMIT catalogue.snapshotChanged(snapshot);
        QCOMPARE(texts(trayMenuEntries(state, {})), QStringList({
                                                        QStringLiteral("LM Studio (1)"),
                                                        QStringLiteral("Corvid 3B Instruct — GGUF, 2.1 GB"),
                                                        QStringLiteral("Hugging Face (1)"),
                                                        QStringLiteral("Wren 8B — GGUF Q4_K_M, 5 GB"),
                                                        QStringLiteral("Total: 3 GB"),
                                                    }));
    }
};

QTEST_GUILESS_MAIN(TrayMenuEntriesTest)
#include "test_tray_menu_entries.moc"
