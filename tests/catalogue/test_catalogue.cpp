// The catalogue: one scan that measures every model folder once, snapshots announced only when they
// change, refreshes that never overlap, and store folders watched so that changes made by other
// programs show without being asked for.

#include "support/FixtureHome.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHttpServer.h"

#include "catalogue/Catalogue.h"
#include "catalogue/FolderMeasure.h"
#include "catalogue/LocalScanners.h"
#include "catalogue/OllamaStore.h"
#include "catalogue/StoreWatcher.h"
#include "catalogue/TypeColumn.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// Points at the object that main() keeps on its stack and owns nothing. It is set before the tests
// run, and the functions stored in table rows can use it without capturing it.
FixtureHome* fixture = nullptr;

// Keeps the order of the entries, so comparing these lists checks the sorting as well as the
// content.
QStringList repos(const QList<ModelEntry>& entries)
{
    QStringList names;
    for (const ModelEntry& entry : entries)
        names.append(entry.model.publisher() + QLatin1Char('/') + entry.model.repo());
    return names;
}

// Drops sizes, dates and the loaded state, which leaves what the separate scanners return and
// makes the two comparable.
QList<ParsedModel> models(const QList<ModelEntry>& entries)
{
    QList<ParsedModel> list;
    for (const ModelEntry& entry : entries)
        list.append(entry.model);
    return list;
}

}   // namespace

Q_DECLARE_METATYPE(std::function<void()>)
Q_DECLARE_METATYPE(TypeColumn)

class TestCatalogue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each table row as well, but after the _data function, so stores filled there
    // would be emptied again. Tests create their models in the test body for this reason.
    void init() { fixture->clearStores(); }

    // One walk per folder gives what the scanners and the folder measures give on their own: the same
    // models in the same order (formats read from inside folders whose names do not tell them), and
    // each folder's size.
    void scanAgreesWithTheSeparateMeasures()
    {
        // The folder name gives no format, so GGUF must come from the file inside. The small file
        // one level down checks that sizes include subfolders.
        fixture->addLMStudioModel("acme", "Plain-7B", {{"weights.gguf", 4000}, {"notes/readme.md", 10}});
        fixture->addLMStudioModel("acme", "Tensors-3B", {{"model.safetensors", 3000}});
        fixture->addLMStudioModel("beta", "Corvid-8B-GGUF", {{"corvid.Q4_K_M.gguf", 8000}});
        // A folder without files is still listed, with a size of zero and no format.
        fixture->addLMStudioModel("beta", "Empty-1B");
        fixture->addHubRepo("meta/Llama-3-8B", {{"model.safetensors", "b1", 5000}, {"config.json", "b2", 20}});
        fixture->addHubRepo("acme/Wren-2B", {{"wren.gguf", "b3", 700}}, false);

        // Called directly and not through Catalogue, so the result is there on return, with no
        // event loop or signal involved.
        const CatalogueScan scan = scanCatalogue();
        QCOMPARE(models(scan.snapshot.lmEntries), scanLMStudioModels());
        QCOMPARE(models(scan.snapshot.hfEntries), scanHubCacheModels());
        QStringList types;
        qint64 total = 0;
        for (const QList<ModelEntry>* list : {&scan.snapshot.lmEntries, &scan.snapshot.hfEntries}) {
            for (const ModelEntry& entry : *list) {
                // folderSize() walks the folder a second time, on its own. The two agree only
                // while nothing writes to the stores during the test.
                QCOMPARE(entry.bytes, folderSize(entry.model.nativePath()));
                QCOMPARE(entry.dateAdded, folderDateAdded(entry.model.nativePath()));
                QVERIFY(!entry.loaded);
                // A model without a known format adds an empty label, which is why the expected
                // list has "Empty-1B=" with nothing after the sign.
                types.append(entry.model.repo() + QLatin1Char('=') + entry.model.typeLabel().value_or(QString()));
                total += entry.bytes;
            }
        }
        // The loop yields LM Studio entries before hub entries; sorting makes the expected list
        // independent of that.
        types.sort();
        QCOMPARE(types, (QStringList{"Corvid-8B-GGUF=GGUF", "Empty-1B=", "Llama-3-8B=safetensors", "Plain-7B=GGUF",
                                     "Tensors-3B=safetensors", "Wren-2B=GGUF"}));
        QCOMPARE(scan.snapshot.totalBytes, total);
        // The folders whose changes matter are the ones watched.
        const QString hubRepo = fixture->hubCache() + QStringLiteral("/models--meta--Llama-3-8B");
        // One folder for each level at which something can appear: the store root, a publisher and
        // a model, and for the hub the root, a repository, its refs and its snapshot.
        const QStringList watched{fixture->lmStudioModels(),
                                  fixture->lmStudioModels() + QStringLiteral("/acme"),
                                  fixture->lmStudioModels() + QStringLiteral("/acme/Plain-7B"),
                                  fixture->hubCache(),
                                  hubRepo,
                                  hubRepo + QStringLiteral("/refs"),
                                  hubRepo + QStringLiteral("/snapshots/") + FixtureHome::defaultSha()};
        // Checks that the folders are contained, not that the lists are equal, so a scan may name
        // further folders without failing here.
        for (const QString& folder : watched)
            QVERIFY2(scan.folders.contains(folder), qPrintable(folder));
    }

    // A refresh that finds what the snapshot says announces nothing; refreshes asked for while a scan
    // runs make one more scan, not one each.
    void refreshesAnnounceOnlyChanges()
    {
        fixture->addLMStudioModel("acme", "Corvid-8B", {{"model.gguf", 1000}});
        Catalogue catalogue;
        // The spies are connected before the first refresh, so no signal can slip past the counts.
        QSignalSpy changes(&catalogue, &Catalogue::snapshotChanged);
        QSignalSpy refreshes(&catalogue, &Catalogue::refreshed);
        QVERIFY(!catalogue.hasSnapshot());
        // The three calls follow each other without the event loop running: the first starts a
        // scan, and the other two find it under way and share one follow-up.
        catalogue.refresh();
        catalogue.refresh();
        catalogue.refresh();
        QVERIFY(catalogue.isRefreshing());
        // One signal answers all three calls. Had it been sent between the two scans, the next
        // check would find the catalogue still busy.
        QTRY_COMPARE(refreshes.count(), 1);
        QVERIFY(!catalogue.isRefreshing());
        // The first result differs from having no snapshot and is announced; the follow-up scan
        // finds the same and stays silent.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(repos(catalogue.snapshot().lmEntries), QStringList{"acme/Corvid-8B"});

        // Nothing has changed on disk, so this must end in refreshed() without snapshotChanged().
        catalogue.refresh();
        QTRY_COMPARE(refreshes.count(), 2);
        QCOMPARE(changes.count(), 1);

        fixture->addLMStudioModel("acme", "Wren-2B", {{"model.gguf", 10}});
        catalogue.refresh();
        QTRY_COMPARE(refreshes.count(), 3);
        QCOMPARE(changes.count(), 2);
        // Reads the snapshot carried by the signal itself and not the one held by the catalogue,
        // so listeners are shown to receive the new state.
        QCOMPARE(repos(changes.last().at(0).value<CatalogueSnapshot>().lmEntries),
                 (QStringList{"acme/Corvid-8B", "acme/Wren-2B"}));
    }

    // Changes another program makes to the stores show within a second, without a refresh asked for.
    void changesOnDiskShowByThemselves_data()
    {
        // The change is stored as a function because it must happen later, after the test has
        // built the stores and the first scan has finished.
        QTest::addColumn<std::function<void()>>("change");
        QTest::addColumn<QStringList>("lmModels");
        QTest::addColumn<QStringList>("hfModels");
        QTest::addColumn<qint64>("totalBytes");
        // The paths are copied into the functions below, which run when this one has long
        // returned; a capture by reference would dangle.
        const QString lm = fixture->lmStudioModels();
        const QString hub = fixture->hubCache();
        // A complete hub repository counts its refs/main too: a commit id of 40 characters.
        const qint64 refs = 40;
        // The 3000 bytes of weights that the test body creates and the 40 of refs/main make 3040,
        // the hub's share in each row's total.
        const qint64 hubRepo = 3000 + refs;
        QTest::newRow("model added") << std::function<void()>([] {
            fixture->addLMStudioModel("acme", "Wren-2B", {{"model.gguf", 500}});
        }) << QStringList{"acme/Corvid-8B", "acme/Wren-2B"}
                                     << QStringList{"meta/Llama-3-8B"} << qint64(1000 + 500 + hubRepo);
        // The new publisher's folder did not exist at the first scan, so only the store root can
        // reveal it.
        QTest::newRow("publisher added") << std::function<void()>([] {
            fixture->addLMStudioModel("zeta", "Wren-2B", {{"model.gguf", 500}});
        }) << QStringList{"acme/Corvid-8B", "zeta/Wren-2B"}
                                         << QStringList{"meta/Llama-3-8B"} << qint64(1000 + 500 + hubRepo);
        // The size stays at 1000 + 3040 = 4040; only the name tells the old state from the new
        // one.
        QTest::newRow("model renamed") << std::function<void()>([lm] {
            // On failure QVERIFY marks the test as failed but leaves only this function; the
            // caller carries on.
            QVERIFY(QDir().rename(lm + "/acme/Corvid-8B", lm + "/acme/Owl-8B"));
        }) << QStringList{"acme/Owl-8B"}
                                       << QStringList{"meta/Llama-3-8B"} << qint64(1000 + hubRepo);
        QTest::newRow("model removed") << std::function<void()>(
                                              [lm] { QVERIFY(QDir(lm + "/acme/Corvid-8B").removeRecursively()); })
                                       << QStringList{} << QStringList{"meta/Llama-3-8B"} << qint64(hubRepo);
        // The reverse case: both lists stay as they were and only the total moves, from 4040 to
        // 4290. Comparing names alone would pass before the change was seen.
        QTest::newRow("file added to a model") << std::function<void()>([lm] {
            QVERIFY(FixtureHome::writeSparseFile(lm + "/acme/Corvid-8B/more.gguf", 250));
        }) << QStringList{"acme/Corvid-8B"} << QStringList{"meta/Llama-3-8B"}
                                               << qint64(1000 + 250 + hubRepo);
        // The new repository brings a refs/main of its own: 4040 + 40 + 40 = 4120. The expected
        // list has acme ahead of meta, though it was added later.
        QTest::newRow("hub repository added") << std::function<void()>([] {
            fixture->addHubRepo("acme/Fresh-1B", {{"fresh.gguf", "b9", 40}});
        }) << QStringList{"acme/Corvid-8B"} << QStringList{"acme/Fresh-1B", "meta/Llama-3-8B"}
                                              << qint64(1000 + hubRepo + 40 + refs);
        // No snapshot refers to this blob, yet its 70 bytes count: 4040 + 70 = 4110. The blobs
        // folder therefore has to be noticed too.
        QTest::newRow("blob finished in a hub repository") << std::function<void()>([hub] {
            QVERIFY(FixtureHome::writeSparseFile(hub + "/models--meta--Llama-3-8B/blobs/b7", 70));
        }) << QStringList{"acme/Corvid-8B"} << QStringList{"meta/Llama-3-8B"}
                                                           << qint64(1000 + hubRepo + 70);
    }
    void changesOnDiskShowByThemselves()
    {
        QFETCH(std::function<void()>, change);
        QFETCH(QStringList, lmModels);
        QFETCH(QStringList, hfModels);
        QFETCH(qint64, totalBytes);
        fixture->addLMStudioModel("acme", "Corvid-8B", {{"model.gguf", 1000}});
        fixture->addHubRepo("meta/Llama-3-8B", {{"model.safetensors", "b1", 3000}});
        Catalogue catalogue;
        catalogue.refresh();
        // The change must come after the first scan. Made earlier, it could be picked up by that
        // scan, and the test would pass without any watching.
        QTRY_VERIFY(catalogue.hasSnapshot() && !catalogue.isRefreshing());
        change();
        // Fetches the snapshot anew at each poll. All three values are compared together, since
        // some rows change only the total and others only a name.
        const auto shown = [&] {
            const CatalogueSnapshot& now = catalogue.snapshot();
            return now.totalBytes == totalBytes && repos(now.lmEntries) == lmModels && repos(now.hfEntries) == hfModels;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 1000);
        QCOMPARE(catalogue.snapshot().totalBytes, totalBytes);
        QCOMPARE(repos(catalogue.snapshot().lmEntries), lmModels);
        QCOMPARE(repos(catalogue.snapshot().hfEntries), hfModels);
    }

    // LM Studio and Ollama are asked at the same time: each server here answers that its model is loaded
    // only when the other server's question has arrived meanwhile, which it cannot when the probes run
    // one after the other.
    void bothServersAreAskedAtOnce()
    {
        fixture->addLMStudioModel("acme", "Corvid-8B", {{"model.gguf", 1000}});
        fixture->addOllamaModel("registry.ollama.ai", "library", "llama3.2", "latest",
                                {{FixtureHome::ollamaWeights(), QString(64, QLatin1Char('a')), 100}});
        // Shared, because the handlers below keep copies, and atomic, because a handler may run on
        // a different thread from the one that waits for its flag.
        auto lmAsked = std::make_shared<std::atomic_bool>(false);
        auto ollamaAsked = std::make_shared<std::atomic_bool>(false);
        // Well inside the probes' own request deadline of 400 ms.
        const auto otherArrives = [](const std::shared_ptr<std::atomic_bool>& other) {
            // At most 30 waits of 10 ms, 300 ms in all, which leaves 100 ms of the deadline for
            // the answer itself. The loop ends early once the other flag is set.
            for (int i = 0; i < 30 && !*other; ++i)
                QThread::msleep(10);
            return other->load();
        };
        TestHttpServer lmStudio;
        // LM Studio is expected on this fixed port, so the test needs it free. The Ollama server
        // below takes the port it is given and passes it on through the environment.
        QVERIFY(lmStudio.listen(1234));
        // Each handler raises its own flag before waiting for the other. The other way round, both
        // would wait out their 300 ms and report nothing loaded even when asked together.
        lmStudio.setFallback([=](const TestRequest&) {
            *lmAsked = true;
            return TestResponse::json(
                otherArrives(ollamaAsked)
                    ? R"({"models":[{"type":"llm","publisher":"acme","key":"acme/corvid-8b","loaded_instances":[{"id":"acme/corvid-8b","config":{}}]}]})"
                    : R"({"models":[]})");
        });
        TestHttpServer ollama;
        QVERIFY(ollama.listen());
        ollama.route(QStringLiteral("/api/ps"), [=](const TestRequest&) {
            *ollamaAsked = true;
            return TestResponse::json(otherArrives(lmAsked) ? R"({"models":[{"name":"llama3.2:latest"}]})"
                                                            : R"({"models":[]})");
        });
        // Must be in place before the scan reads it and stay until the scan is over, so it lives
        // to the end of the test.
        const ScopedEnvironment environment{{"OLLAMA_HOST", "127.0.0.1:" + QByteArray::number(ollama.port())}};

        const CatalogueScan scan = scanCatalogue();
        QCOMPARE(scan.snapshot.lmEntries.size(), 1);
        QCOMPARE(scan.snapshot.ollamaEntries.size(), 1);
        // With probes run in turn, the first server would wait in vain and answer with an empty
        // list, leaving its model not loaded.
        QVERIFY(scan.snapshot.lmEntries.first().loaded);
        QVERIFY(scan.snapshot.ollamaEntries.first().loaded);
    }

    // An Ollama model pulled or removed by Ollama shows without a refresh asked for.
    void ollamaChangesShowByThemselves()
    {
        const QString weights = FixtureHome::ollamaWeights();
        fixture->addOllamaModel("registry.ollama.ai", "library", "llama3.2", "latest",
                                {{weights, QString(64, QLatin1Char('a')), 100}});
        Catalogue catalogue;
        catalogue.refresh();
        QTRY_VERIFY(catalogue.hasSnapshot() && !catalogue.isRefreshing());
        QCOMPARE(catalogue.snapshot().sections(),
                 (QList<Source>{Source::lmStudio, Source::huggingFace, Source::ollama}));
        // Reads the current snapshot at each call, which lets the timed comparisons below see
        // updates arrive.
        const auto keys = [&catalogue] {
            QStringList list;
            for (const ModelEntry& entry : catalogue.snapshot().ollamaEntries)
                list.append(ollamaModelKey(entry.model));
            return list;
        };
        // The key leaves out registry.ollama.ai and library, while the model from hf.co below
        // keeps its host and publisher.
        QCOMPARE(keys(), QStringList{"llama3.2:latest"});
        // The returned path is kept because deleting that one file is enough, further down, to
        // take the model out of the list.
        const QString pulled = fixture->addOllamaModel("hf.co", "acme", "Wren-2B-GGUF", "Q4_K_M",
                                                       {{weights, QString(64, QLatin1Char('b')), 50}});
        // The new model comes second although hf.co sorts before llama3.2, so this list is not in
        // plain alphabetical order of its keys.
        QTRY_COMPARE_WITH_TIMEOUT(keys(), (QStringList{"llama3.2:latest", "hf.co/acme/Wren-2B-GGUF:Q4_K_M"}), 1000);
        QVERIFY(QFile::remove(pulled));
        QTRY_COMPARE_WITH_TIMEOUT(keys(), QStringList{"llama3.2:latest"}, 1000);
    }

    // One GGUF file reads the same wherever it is kept: in an LM Studio folder, in a hub snapshot and as
    // an Ollama model pulled by that quantisation, its row's type column and `--list` say "GGUF Q4_K_M";
    // several quantisations in one folder or repository are listed after one "GGUF".
    void oneFileReadsTheSameInEveryStore_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("label");
        QTest::newRow("one quantisation") << QStringList{"corvid-8b.Q4_K_M.gguf"} << "GGUF Q4_K_M";
        QTest::newRow("two, a projector and a split part")
            << QStringList{"corvid-8b.Q8_0.gguf", "mmproj-corvid-f16.gguf", "q/corvid-8b-Q4_K_M-00001-of-00002.gguf"}
            << "GGUF Q4_K_M, Q8_0";
        QTest::newRow("a name without one") << QStringList{"corvid.gguf"} << "GGUF";
    }
    void oneFileReadsTheSameInEveryStore()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, label);
        QList<FixtureHome::File> lmFiles;
        QList<FixtureHome::HubFile> hubFiles;
        for (qsizetype i = 0; i < files.size(); ++i) {
            lmFiles.append({files.at(i), 100});
            hubFiles.append({files.at(i), QStringLiteral("b%1").arg(i), 100});
        }
        fixture->addLMStudioModel("acme", "Corvid-8B-GGUF", lmFiles);
        fixture->addHubRepo("acme/Corvid-8B-GGUF", hubFiles);
        const CatalogueSnapshot snapshot = scanCatalogue().snapshot;
        QCOMPARE(snapshot.lmEntries.size(), 1);
        QCOMPARE(snapshot.hfEntries.size(), 1);
        QCOMPARE(formatLabelOf(snapshot.lmEntries.first()), std::optional<QString>(label));
        QCOMPARE(typeColumnOf(snapshot.lmEntries.first()), (TypeColumn{label, false}));
        QCOMPARE(typeColumnOf(snapshot.hfEntries.first()), (TypeColumn{label, false}));
        if (files.size() == 1 && label.contains(QLatin1Char(' '))) {
            fixture->addOllamaModel("hf.co", "acme", "Corvid-8B-GGUF", label.section(QLatin1Char(' '), 1),
                                    {{FixtureHome::ollamaWeights(), QString(64, QLatin1Char('c')), 100}});
            const CatalogueSnapshot withOllama = scanCatalogue().snapshot;
            QCOMPARE(withOllama.ollamaEntries.size(), 1);
            QCOMPARE(typeColumnOf(withOllama.ollamaEntries.first()), (TypeColumn{label, false}));
        }
    }

    // A burst of changes is one refresh once it settles.
    void aBurstIsOneRefresh()
    {
        fixture->addLMStudioModel("acme", "Corvid-8B", {{"model.gguf", 1000}});
        Catalogue catalogue;
        catalogue.refresh();
        QTRY_VERIFY(catalogue.hasSnapshot() && !catalogue.isRefreshing());
        // Created after the first scan, so the count covers only what the burst causes.
        QSignalSpy refreshes(&catalogue, &Catalogue::refreshed);
        for (int i = 0; i < 20; ++i) {
            QVERIFY(FixtureHome::writeSparseFile(
                fixture->lmStudioModels() + QStringLiteral("/acme/Corvid-8B/part-%1.gguf").arg(i), 10));
            // A tenth of the quiet time, so each write lands before the previous one has settled.
            // The 20 writes span about two quiet periods; a watcher that did not start its wait
            // afresh would refresh in the middle.
            QTest::qWait(StoreWatcher::defaultQuietMs / 10);
        }
        QTRY_COMPARE(refreshes.count(), 1);
        // Leaves room for a late second refresh to show itself, since the wait above ends as soon
        // as the first one arrives.
        QTest::qWait(2 * StoreWatcher::defaultQuietMs);
        QCOMPARE(refreshes.count(), 1);
        // 1000 + 200 = 1200: the single refresh came after the last write, as an earlier one would
        // have missed some parts.
        QCOMPARE(catalogue.snapshot().totalBytes, 1000 + 20 * 10);
    }
};

// Written out instead of using QTEST_MAIN, because the fixture has to exist before the application
// object. Locals are destroyed in reverse order, so it also outlives the application and the test,
// and the global pointer stays valid throughout.
int main(int argc, char** argv)
{
    // The store roots follow HOME, which must point at the fixture before anything reads them.
    FixtureHome home;
    fixture = &home;
    QCoreApplication app(argc, argv);
    TestCatalogue test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_catalogue.moc"
