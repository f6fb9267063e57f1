// Hub cache repositories as the Local tab describes them: whether one is a finished model or still
// being fetched (no refs/main, partial files in blobs/), what it takes on disk meanwhile, and which GGUF
// quantisations its snapshot holds.

#include "support/FixtureHome.h"

#include "catalogue/Catalogue.h"
#include "catalogue/GgufLabel.h"
#include "catalogue/HubRepoContents.h"
#include "catalogue/TypeColumn.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

namespace {

FixtureHome* fixture = nullptr;

const ModelEntry* entryOf(const CatalogueSnapshot& snapshot, const QString& repoID)
{
    for (const ModelEntry& entry : snapshot.hfEntries) {
        if (entry.model.publisher() + QLatin1Char('/') + entry.model.repo() == repoID)
            return &entry;
    }
    return nullptr;
}

// A fixture step beyond addHubRepo: a partial file beside the blobs, as a download in progress leaves it.
struct PartialBlob {
    QString name;   // in blobs/
    qint64 size = 0;
};

}   // namespace

using HubFiles = QList<FixtureHome::HubFile>;
using PartialBlobs = QList<PartialBlob>;
Q_DECLARE_METATYPE(HubFiles)
Q_DECLARE_METATYPE(PartialBlobs)
Q_DECLARE_METATYPE(TypeColumn)

class TestHubRepoContents : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { fixture->clearStores(); }

    // Each repository is built in the cache's own layout, then scanned: the type column its Local row
    // shows and the bytes it counts.
    void scannedRepositories_data()
    {
        QTest::addColumn<HubFiles>("files");
        QTest::addColumn<bool>("hasMainRef");
        QTest::addColumn<PartialBlobs>("partials");
        QTest::addColumn<TypeColumn>("column");
        QTest::addColumn<QStringList>("quantisations");
        QTest::addColumn<qint64>("bytes");

        const HubFiles twoQuants{{"README.md", "r1", 10},
                                 {"plover-1b.Q4_K_M.gguf", "b4", 400},
                                 {"plover-1b.Q8_0.gguf", "b8", 800},
                                 {"mmproj-plover-f16.gguf", "bp", 50}};
        QTest::newRow("finished, two quantisations and a projector")
            << twoQuants << true << PartialBlobs{} << TypeColumn{QStringLiteral("GGUF Q4_K_M, Q8_0"), false}
            << QStringList{"Q4_K_M", "Q8_0"} << qint64(1300);
        QTest::newRow("split parts and an i-quant in a folder")
            << HubFiles{{"Q8_0/plover-Q8_0-00001-of-00002.gguf", "s1", 300},
                        {"Q8_0/plover-Q8_0-00002-of-00002.gguf", "s2", 300},
                        {"plover-IQ4_XS.gguf", "iq", 200}}
            << true << PartialBlobs{} << TypeColumn{QStringLiteral("GGUF IQ4_XS, Q8_0"), false}
            << QStringList{"IQ4_XS", "Q8_0"} << qint64(840);
        QTest::newRow("no GGUF weights: the name's type label")
            << HubFiles{{"model.safetensors", "t1", 900}, {"config.json", "c1", 5}} << true << PartialBlobs{}
            << TypeColumn{QStringLiteral("safetensors"), false} << QStringList{} << qint64(945);
        // The first file is placed, the second still streams into its partial file; refs/main comes last.
        QTest::newRow("without refs/main")
            << HubFiles{{"plover-1b.Q4_K_M.gguf", "b4", 400}} << false << PartialBlobs{{"b8.larkspan.incomplete", 123}}
            << TypeColumn{QStringLiteral("incomplete"), true} << QStringList{} << qint64(523);
        QTest::newRow("refs/main, and another file still downloading")
            << twoQuants << true << PartialBlobs{{"bq.larkspan.incomplete", 77}}
            << TypeColumn{QStringLiteral("incomplete"), true} << QStringList{"Q4_K_M", "Q8_0"} << qint64(1377);
        QTest::newRow("the hub client's own partial file")
            << HubFiles{{"model.safetensors", "t1", 900}} << true << PartialBlobs{{"t2.incomplete", 5}}
            << TypeColumn{QStringLiteral("incomplete"), true} << QStringList{} << qint64(945);
        QTest::newRow("an empty repository folder")
            << HubFiles{} << false << PartialBlobs{} << TypeColumn{QStringLiteral("incomplete"), true} << QStringList{}
            << qint64(0);
    }

    void scannedRepositories()
    {
        QFETCH(HubFiles, files);
        QFETCH(bool, hasMainRef);
        QFETCH(PartialBlobs, partials);
        QFETCH(TypeColumn, column);
        QFETCH(QStringList, quantisations);
        QFETCH(qint64, bytes);

        const QString repo = fixture->addHubRepo("acme/Plover-1B", files, hasMainRef);
        for (const PartialBlob& partial : partials)
            QVERIFY(FixtureHome::writeSparseFile(repo + QStringLiteral("/blobs/") + partial.name, partial.size));

        const CatalogueSnapshot snapshot = scanCatalogue().snapshot;
        const ModelEntry* entry = entryOf(snapshot, "acme/Plover-1B");
        QVERIFY(entry);
        QCOMPARE(entry->quantisations, quantisations);
        QCOMPARE(typeColumnOf(*entry), column);
        // Whatever is on disk counts, partial files and refs/main (a 40-byte sha) included; the snapshot
        // links count nothing.
        QCOMPARE(entry->bytes, bytes);
        QCOMPARE(snapshot.totalBytes, bytes);
    }

    // A GGUF file whose blob is missing (a dangling snapshot link) is not held; the snapshot refs/main
    // names is the one read, not an older one beside it.
    void onlyFilesThatReachTheirBlobCount()
    {
        const QString oldSha = QStringLiteral("1111111111111111111111111111111111111111");
        fixture->addHubRepo("acme/Wren-2B-GGUF", {{"wren.Q2_K.gguf", "old", 100}}, true, oldSha);
        const QString repo =
            fixture->addHubRepo("acme/Wren-2B-GGUF", {{"wren.Q4_0.gguf", "w4", 100}, {"wren.Q6_K.gguf", "w6", 100}});
        QVERIFY(QFile::remove(repo + QStringLiteral("/blobs/w6")));

        const HubRepoContents contents = readHubRepoContents(QFile::encodeName(repo));
        QVERIFY(contents.complete);
        QCOMPARE(contents.quantisations, QStringList{"Q4_0"});
        QCOMPARE(hubSnapshotFiles("acme/Wren-2B-GGUF"), QSet<QByteArray>{"wren.Q4_0.gguf"});
        QCOMPARE(hubSnapshotFiles("acme/Absent"), QSet<QByteArray>{});
        QCOMPARE(hubSnapshotFiles("acme/../Wren-2B-GGUF"), QSet<QByteArray>{});
    }

    // Snapshot files keep the file system's names: one that is not UTF-8 is held under its own bytes
    // (decoding it would name a file that is not there), beside the hidden and nested ones.
    void snapshotFilesKeepTheirBytes()
    {
        const QString repo = fixture->addHubRepo(
            "acme/Kite-1B", {{".gitattributes", "ga", 10}, {"sub/kite.Q4_0.gguf", "k4", 100}, {"readme.md", "rm", 5}});
        const QByteArray snapshot = QFile::encodeName(repo) + "/snapshots/" + FixtureHome::defaultSha().toUtf8();
        const QByteArray latin1 = "caf\xe9.Q8_0.gguf";
        QVERIFY(::symlink("../../blobs/k4", QByteArray(snapshot + '/' + latin1).constData()) == 0);
        // A stray link to a folder outside is not entered.
        QVERIFY(::symlink("/usr", QByteArray(snapshot + "/outside").constData()) == 0);

        QCOMPARE(hubSnapshotFiles("acme/Kite-1B"),
                 (QSet<QByteArray>{".gitattributes", "sub/kite.Q4_0.gguf", "readme.md", latin1}));
        const HubRepoContents contents = readHubRepoContents(QFile::encodeName(repo));
        QCOMPARE(contents.quantisations, (QStringList{"Q4_0", "Q8_0"}));
        // Each blob is known by the snapshot file linking to it.
        const QByteArray in = "snapshots/" + FixtureHome::defaultSha().toUtf8() + '/';
        QCOMPARE(contents.blobFiles.value("ga"), in + ".gitattributes");
        QCOMPARE(contents.blobFiles.value("rm"), in + "readme.md");
        QVERIFY(contents.blobFiles.value("k4") == in + "sub/kite.Q4_0.gguf" ||
                contents.blobFiles.value("k4") == in + latin1);
    }

    // A row's quantisations come in code point order, as the text rules compare; UTF-16 units would put
    // a digit from beyond the BMP (U+1D7D2, a surrogate pair) before the full-width one (U+FF14).
    void quantisationsInCodePointOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        const QString wide = QStringLiteral("Q\uFF14");
        const QString beyond = QStringLiteral("Q") + QString::fromUcs4(U"\U0001D7D2");
        QTest::newRow("ASCII") << QStringList{"w.Q8_0.gguf", "w.Q4_K_M.gguf", "w.Q4_0.gguf"}
                               << QStringList{"Q4_0", "Q4_K_M", "Q8_0"};
        QTest::newRow("beyond the BMP after U+FF14")
            << QStringList{"w." + beyond + ".gguf", "w." + wide + ".gguf", "w.Q2_K.gguf"}
            << QStringList{"Q2_K", wide, beyond};
        QTest::newRow("each once, projectors and names without one left out")
            << QStringList{"a.Q4_0.gguf", "b.Q4_0.GGUF", "mmproj-w-f16.gguf", "w.gguf", "w.Q5_K.bin"}
            << QStringList{"Q4_0"};
    }
    void quantisationsInCodePointOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        QCOMPARE(ggufQuantisations(names), expected);
        // The hub section reads them from a snapshot the same way.
        HubFiles files;
        for (qsizetype i = 0; i < names.size(); ++i)
            files.append({names.at(i), QStringLiteral("b%1").arg(i), 10});
        const QString repo = fixture->addHubRepo("acme/Order-1B", files);
        QCOMPARE(readHubRepoContents(QFile::encodeName(repo)).quantisations, expected);
    }

    // The names the Local rows and the download choices share.
    void ggufLabels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("dotted") << "corvid-8b.Q4_K_M.gguf"
                                << "Q4_K_M";
        QTest::newRow("dashed i-quant") << "Corvid-8B-IQ3_XXS.gguf"
                                        << "IQ3_XXS";
        QTest::newRow("split part") << "corvid-Q8_0-00002-of-00003.gguf"
                                    << "Q8_0";
        QTest::newRow("no quantisation") << "corvid.gguf"
                                         << "corvid";
    }

    void ggufLabels()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QCOMPARE(ggufLabel(name), label);
    }

    // Whether this app fetches an unfinished repository is the catalogue's to know: "downloading" while
    // it does, "incomplete" before and after, told at once and kept through later scans. A finished
    // repository is never relabelled.
    void fetchingTurnsIncompleteIntoDownloading()
    {
        fixture->addHubRepo("acme/Plover-1B-GGUF", {{"plover.Q4_K_M.gguf", "b4", 400}}, false);
        fixture->addHubRepo("acme/Done-1B-GGUF", {{"done.Q8_0.gguf", "d8", 400}});
        Catalogue catalogue;
        catalogue.refresh();
        QTRY_VERIFY(catalogue.hasSnapshot() && !catalogue.isRefreshing());
        const auto completionOf = [&catalogue](const QString& id) {
            const ModelEntry* entry = entryOf(catalogue.snapshot(), id);
            return entry ? entry->completion : ModelEntry::Completion::complete;
        };
        QCOMPARE(completionOf("acme/Plover-1B-GGUF"), ModelEntry::Completion::incomplete);

        QSignalSpy changes(&catalogue, &Catalogue::snapshotChanged);
        catalogue.setFetching("acme/Plover-1B-GGUF", true);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(completionOf("acme/Plover-1B-GGUF"), ModelEntry::Completion::downloading);
        const CatalogueSnapshot told = changes.last().at(0).value<CatalogueSnapshot>();
        QCOMPARE(typeColumnOf(*entryOf(told, "acme/Plover-1B-GGUF")),
                 (TypeColumn{QStringLiteral("downloading"), true}));

        // A scan that finds another change keeps the label.
        FixtureHome::writeSparseFile(fixture->hubCache() + "/models--acme--Plover-1B-GGUF/blobs/b8.larkspan.incomplete",
                                     50);
        QSignalSpy refreshes(&catalogue, &Catalogue::refreshed);
        catalogue.refresh();
        QTRY_COMPARE(refreshes.count(), 1);
        QCOMPARE(completionOf("acme/Plover-1B-GGUF"), ModelEntry::Completion::downloading);
        QCOMPARE(entryOf(catalogue.snapshot(), "acme/Plover-1B-GGUF")->bytes, 450);   // no refs/main yet

        catalogue.setFetching("acme/Done-1B-GGUF", true);
        QCOMPARE(completionOf("acme/Done-1B-GGUF"), ModelEntry::Completion::complete);
        const qsizetype before = changes.count();
        catalogue.setFetching("acme/Plover-1B-GGUF", false);
        QCOMPARE(changes.count(), before + 1);
        QCOMPARE(completionOf("acme/Plover-1B-GGUF"), ModelEntry::Completion::incomplete);
    }

    // A partial file grows without a change to any folder the watcher sees: while this app fetches the
    // repository it is measured again, so its Local row and the total show what is on disk now. Once the
    // download is over, nothing more is measured.
    void aFetchedRepositoryShowsItsSizeOnDisk()
    {
        const QString repo = fixture->addHubRepo("acme/Plover-1B-GGUF", {{"plover.Q4_K_M.gguf", "b4", 400}}, false);
        const QString partial = repo + QStringLiteral("/blobs/b8.larkspan.incomplete");
        QVERIFY(FixtureHome::writeSparseFile(partial, 1000));
        Catalogue catalogue;
        catalogue.refresh();
        QTRY_VERIFY(catalogue.hasSnapshot() && !catalogue.isRefreshing());
        QCOMPARE(entryOf(catalogue.snapshot(), "acme/Plover-1B-GGUF")->bytes, 1400);
        catalogue.setFetching("acme/Plover-1B-GGUF", true);

        const auto grow = [&partial](qint64 bytes) {
            QFile file(partial);
            return file.open(QIODevice::Append) && file.write(QByteArray(bytes, 'x')) == bytes;
        };
        QVERIFY(grow(750));
        QTRY_COMPARE_WITH_TIMEOUT(entryOf(catalogue.snapshot(), "acme/Plover-1B-GGUF")->bytes, 2150,
                                  4 * Catalogue::fetchMeasureIntervalMs);
        QCOMPARE(catalogue.snapshot().totalBytes, 2150);
        QVERIFY(grow(100));
        QTRY_COMPARE_WITH_TIMEOUT(entryOf(catalogue.snapshot(), "acme/Plover-1B-GGUF")->bytes, 2250,
                                  4 * Catalogue::fetchMeasureIntervalMs);

        catalogue.setFetching("acme/Plover-1B-GGUF", false);
        QTest::qWait(50);
        QSignalSpy changes(&catalogue, &Catalogue::snapshotChanged);
        QVERIFY(grow(10));
        QTest::qWait(2 * Catalogue::fetchMeasureIntervalMs);
        QCOMPARE(changes.count(), 0);
    }
};

int main(int argc, char** argv)
{
    // The store roots follow HOME, which must point at the fixture before anything reads them.
    FixtureHome home;
    fixture = &home;
    QCoreApplication app(argc, argv);
    TestHubRepoContents test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hub_repo_contents.moc"
