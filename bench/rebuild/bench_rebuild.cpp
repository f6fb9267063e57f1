// Times the menu panel against baselines measured in the same run, offscreen, with nothing listening
// on LM Studio's port:
// - at 100, 1000 and 5000 models: opening the panel on the catalogue's last snapshot (from the click
//   to its first paint, offscreen, so the panel's larger paint weighs fully) against a menu of ten
//   actions opened the same way (target: no growth with the model count; the ratio target of 5 is met
//   under a real X server, from the click to the window mapped, by bench/latency/run.sh); the longest the main thread
//   stays busy while a refresh that finds nothing new runs (target: 5 ms); the resident memory after twenty openings
//   against before the first (target: at most 1.3);
// - on the open panel at 1000 models: re-sorting the 600-row LM Studio section (target: at most
//   30 ms), one filter keystroke (at most 30 ms) and a tab round trip Local → Explore → Local (at most
//   60 ms), each until the panel has painted; and a model folder created by another process, until its
//   row is in the panel (target: 1 s).
// - at 5000 models, each in a process of its own when named on the command line ("typing", "scrolling",
//   "opening"): a keystroke every 100 ms in the search field from launch on, each until the panel has
//   handled it, against a plain QListWidget of the same titles filtered the same way (target: at most 2
//   at every keystroke), with the longest the main thread was busy at once meanwhile; the resident
//   memory of the open panel after scrolling the whole list once against before (target: at most 1.3);
//   and the first opening of a new panel after launch against the first opening of a new menu of ten
//   actions.
// The click-to-map latency under a real X server, the first click after launch included, is
// bench/latency/run.sh.

#include "catalogue/Catalogue.h"
#include "catalogue/StoreRoots.h"
#include "catalogue/StoreWatcher.h"
#include "download/DownloadManager.h"
#include "menu/MenuController.h"
#include "views/MenuPanel.h"
#include "views/RowStack.h"
#include "views/SearchFieldView.h"
#include "views/SectionHeaderView.h"
#include "views/SortIconButton.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int runs = 9;

void sparseFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.resize(size);
}

const char* const families[] = {"Corvid", "Borealis", "DeepMoss", "quill", "Nimbus",
                                "Orbit",  "pico",     "tinyowl",  "Heron", "SmolOwl"};
const char* const suffixes[] = {"-3.1-8B-Instruct-GGUF", "2.5-7B-Instruct-4bit", "-R1-Distill-7B-Q4_K_M", "-3-12b-it",
                                "-8x7B-Instruct-v0.1",   "-1.1b-chat-v1.0-q8_0"};

QString modelName(int index)
{
    return QString::fromLatin1(families[index % 10]) + QString::fromLatin1(suffixes[(index / 10) % 6]) +
           QStringLiteral("-v%1").arg(index);
}

// Ollama's store: manifests of four tags per model sharing their weights, each with its own config.
void buildOllama(int manifests)
{
    const QString root = ollamaRoot();
    const auto digest = [](int kind, int index) {
        return QStringLiteral("%1%2").arg(kind, 8, 16, QLatin1Char('0')).arg(index, 56, 16, QLatin1Char('0'));
    };
    for (int i = 0; i < manifests; ++i) {
        if (i % 4 == 0)
            sparseFile(root + QStringLiteral("/blobs/sha256-") + digest(1, i / 4), qint64(4'000'000'000) + i);
        const QString config = digest(2, i);
        QFile configFile(root + QStringLiteral("/blobs/sha256-") + config);
        if (configFile.open(QIODevice::WriteOnly))
            configFile.write(R"({"file_type":"Q4_K_M"})");
        const QString path = root + QStringLiteral("/manifests/registry.ollama.ai/ns%1/").arg(i % 40) +
                             modelName(i / 4).toLower() + QStringLiteral("/tag%1").arg(i % 4);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(R"({"schemaVersion":2,"config":{"mediaType":"application/vnd.docker.container.image.v1+json",)"
                       R"("digest":"sha256:)" +
                       config.toLatin1() +
                       R"(","size":22},"layers":[{"mediaType":"application/vnd.ollama.image.model","digest":"sha256:)" +
                       digest(1, i / 4).toLatin1() + R"(","size":4000000000}]})");
    }
}

// Three fifths LM Studio models (two shards and a config each), two fifths hub repositories (two
// blobs with snapshot links and refs/main); beside them, when asked, an Ollama store.
void buildStores(int models, int ollamaManifests = 0)
{
    QDir(lmStudioRoot()).removeRecursively();
    QDir(hubCacheRoot()).removeRecursively();
    QDir(ollamaRoot()).removeRecursively();
    buildOllama(ollamaManifests);
    for (int i = 0; i < models; ++i) {
        if (i % 5 < 3) {
            const QString folder = lmStudioRoot() + QStringLiteral("/publisher%1/").arg(i % 12) + modelName(i);
            const char* extension = i % 3 == 1 ? "safetensors" : "gguf";
            for (int shard = 0; shard < 2; ++shard)
                sparseFile(folder + QStringLiteral("/model-%1.%2").arg(shard).arg(extension),
                           qint64(2'000'000'000) + i * 1000 + shard);
            sparseFile(folder + QStringLiteral("/config.json"), 1500);
        } else {
            const QString repo = hubCacheRoot() + QStringLiteral("/models--org%1--").arg(i % 9) + modelName(i);
            const QString sha = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
            for (int blob = 0; blob < 2; ++blob) {
                const QString name = QStringLiteral("blob%1x%2").arg(i).arg(blob);
                sparseFile(repo + QStringLiteral("/blobs/") + name, qint64(3'000'000'000) + i + blob);
                QDir().mkpath(repo + QStringLiteral("/snapshots/") + sha);
                QFile::link(QStringLiteral("../../blobs/") + name, repo + QStringLiteral("/snapshots/") + sha +
                                                                       QStringLiteral("/file%1.safetensors").arg(blob));
            }
            QDir().mkpath(repo + QStringLiteral("/refs"));
            QFile ref(repo + QStringLiteral("/refs/main"));
            if (ref.open(QIODevice::WriteOnly))
                ref.write(sha.toLatin1());
        }
    }
}

// Delivers what the last step posted (layout and paint requests, releases through deleteLater), as
// the event loop does once the panel is shown, so that work is counted where it arose.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The median time of `step` and what it posted; `after`, untimed, follows each run (closing what the
// step opened).
double medianMs(int rounds, const std::function<void()>& step, const std::function<void()>& after = {})
{
    std::vector<double> times;
    for (int run = 0; run < rounds; ++run) {
        QElapsedTimer timer;
        timer.start();
        step();
        settle();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (after) {
            after();
            settle();
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Waits for the catalogue's refreshes, the one asked for and any the store watch starts, to end.
void waitForCatalogue(const Catalogue& catalogue)
{
    QElapsedTimer quiet;
    quiet.start();
    while (catalogue.isRefreshing() || quiet.elapsed() < 2 * StoreWatcher::defaultQuietMs) {
        if (catalogue.isRefreshing())
            quiet.restart();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The resident set of the process in kilobytes.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

struct Opening {
    double first = 0;   // the first opening of a new panel on the last snapshot, rows built
    double firstBaseline = 0;   // the first opening of a new menu of ten actions
    double open = 0;   // the panel shown, from the click to the first paint done
    double baseline = 0;   // a menu of ten actions, the same way
    double refreshStall = 0;   // the longest the main thread was busy while an unchanged refresh ran
    double idleStall = 0;   // the same while nothing ran
    long rssBefore = 0;   // after the first scan, before the first opening (kB)
    long rssAfterFirst = 0;
    long rssAfterMany = 0;   // after twenty openings
};

// The longest gap between ticks of a 1 ms timer on the main thread while `step` runs and until
// `done` holds: the longest the user interface could not answer.
double longestStallMs(const std::function<void()>& step, const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer ticks;
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticks.start();
    step();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(longest) / 1e6;
}

Opening measureOpening(int models, int rounds, int ollamaManifests = 0)
{
    buildStores(models, ollamaManifests);
    DownloadManager downloads;
    // As the application starts: the first scan asked for, the controller made meanwhile.
    Catalogue catalogue;
    catalogue.refresh();
    MenuController controller(downloads, catalogue);
    waitForCatalogue(catalogue);
    settle();
    MenuPanel* panel = controller.menu();
    Opening figures;
    figures.rssBefore = residentKilobytes();
    QElapsedTimer first;
    first.start();
    panel->popup(QRect(), QPoint(0, 0));   // the first opening after launch
    settle();
    figures.first = double(first.nsecsElapsed()) / 1e6;
    panel->close();
    waitForCatalogue(catalogue);
    settle();
    figures.rssAfterFirst = residentKilobytes();
    figures.open = medianMs(
        rounds, [&] { panel->popup(QRect(), QPoint(0, 0)); }, [&] { panel->close(); });
    for (int i = 0; i < 20; ++i) {
        panel->popup(QRect(), QPoint(0, 0));
        settle();
        panel->close();
        settle();
    }
    waitForCatalogue(catalogue);
    settle();
    figures.rssAfterMany = residentKilobytes();

    QMenu menu;
    for (int i = 0; i < 10; ++i)
        menu.addAction(modelName(i));
    first.restart();
    menu.popup(QPoint(0, 0));
    settle();
    figures.firstBaseline = double(first.nsecsElapsed()) / 1e6;
    menu.close();
    figures.baseline = medianMs(
        rounds, [&] { menu.popup(QPoint(0, 0)); }, [&] { menu.close(); });

    bool ended = false;
    QObject::connect(&catalogue, &Catalogue::refreshed, [&ended] { ended = true; });
    figures.refreshStall = longestStallMs([&] { catalogue.refresh(); }, [&ended] { return ended; });
    QElapsedTimer idle;
    idle.start();
    figures.idleStall = longestStallMs([] {}, [&idle] { return idle.elapsed() > 300; });
    return figures;
}

// What typing right after launch costs: the app starts (catalogue, controller, the first scan asked for)
// on stores it has not seen, its panel opens at once, and a keystroke lands in the search field every
// 100 ms for the first seconds. Each keystroke counts from when it was typed until the panel has
// handled it and painted: whatever else holds the main thread then (the first scan's result, measuring
// the rows, digests) is part of the wait. The baseline is a plain QListWidget of the same titles,
// filtered by the same texts in the same way, hiding the items that do not contain the text.
struct LaunchTyping {
    std::vector<double> ours;   // ms per keystroke, in order
    std::vector<double> plain;
    double sinceLaunchMs = 0;   // when the last keystroke was typed
    // The longest the main thread was busy at once meanwhile (gaps between ticks of a 1 ms timer): a
    // keystroke typed at its start waits that long, whatever the keystrokes above happened to meet.
    double longestBusyMs = 0;
};

const QStringList typedTexts = {QStringLiteral("c"),     QStringLiteral("co"),    QStringLiteral("cor"),
                                QStringLiteral("corv"),  QStringLiteral("corvi"), QStringLiteral("corvid"),
                                QStringLiteral("corvi"), QStringLiteral("corv"),  QStringLiteral("cor"),
                                QStringLiteral("co"),    QStringLiteral("c"),     QString()};

LaunchTyping measureLaunchTyping(int models, int keystrokes)
{
    buildStores(models);
    // A first launch: no digests kept from an earlier run.
    QDir(QDir::homePath() + QStringLiteral("/.cache/larkspan")).removeRecursively();
    settle();
    LaunchTyping figures;
    QElapsedTimer clock;
    clock.start();
    {
        DownloadManager downloads;
        Catalogue catalogue;
        catalogue.refresh();
        MenuController controller(downloads, catalogue);
        MenuPanel* panel = controller.menu();
        qint64 lastTick = clock.nsecsElapsed();
        qint64 longestGap = 0;
        QTimer ticks;
        ticks.setInterval(1);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        ticks.start();
        panel->popup(QRect(), QPoint(0, 0));
        settle();
        for (int key = 0; key < keystrokes; ++key) {
            const qint64 typedAt = (key + 1) * qint64(100'000'000);
            while (clock.nsecsElapsed() < typedAt)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            // Late when the main thread was busy at the moment it was typed: that wait counts.
            const qint64 start = std::min(clock.nsecsElapsed(), typedAt);
            // The field of the frame shown now: a rebuild makes a new one.
            panel->searchField()->searchField()->setText(typedTexts.at(key % typedTexts.size()));
            settle();
            figures.ours.push_back(double(clock.nsecsElapsed() - start) / 1e6);
        }
        figures.sinceLaunchMs = double(clock.nsecsElapsed()) / 1e6;
        ticks.stop();
        figures.longestBusyMs = double(longestGap) / 1e6;
        waitForCatalogue(catalogue);
        // The baseline: the same titles in a plain list, filtered the same way.
        QListWidget list;
        for (const Source source : catalogue.snapshot().sections()) {
            for (const ModelEntry& entry : catalogue.snapshot().entries(source))
                list.addItem(entry.model.familyTag() + QStringLiteral("  ") + entry.model.displayName());
        }
        list.resize(400, 800);
        list.show();
        settle();
        for (int key = 0; key < keystrokes; ++key) {
            const QString text = typedTexts.at(key % typedTexts.size());
            QElapsedTimer one;
            one.start();
            for (int row = 0; row < list.count(); ++row) {
                QListWidgetItem* item = list.item(row);
                item->setHidden(!item->text().contains(text, Qt::CaseInsensitive));
            }
            settle();
            figures.plain.push_back(double(one.nsecsElapsed()) / 1e6);
        }
        panel->close();
        settle();
    }
    settle();
    return figures;
}

// The resident memory of the open panel before and after the user scrolls the whole list once, top
// to bottom a page at a time, each page painted.
struct ScrollMemory {
    long before = 0;
    long after = 0;
    long plainBefore = 0;   // a plain QListWidget of the same rows, the same way
    long plainAfter = 0;
};

void scrollThrough(QAbstractScrollArea* area)
{
    QScrollBar* bar = area->verticalScrollBar();
    for (int value = 0;; value += bar->pageStep()) {
        bar->setValue(std::min(value, bar->maximum()));
        settle();
        if (value >= bar->maximum())
            break;
    }
    bar->setValue(0);
    settle();
}

ScrollMemory measureScrollMemory(int models)
{
    buildStores(models);
    ScrollMemory figures;
    DownloadManager downloads;
    Catalogue catalogue;
    catalogue.refresh();
    waitForCatalogue(catalogue);
    {
        MenuController controller(downloads, catalogue);
        MenuPanel* panel = controller.menu();
        panel->popup(QRect(), QPoint(0, 0));
        settle();
        waitForCatalogue(catalogue);
        settle();
        figures.before = residentKilobytes();
        scrollThrough(panel->findChild<QScrollArea*>());
        figures.after = residentKilobytes();
        panel->close();
        settle();
    }
    return figures;
}

SectionHeaderView* lmHeader(MenuPanel* panel)
{
    for (QWidget* row : panel->content()->rows()) {
        if (auto* header = qobject_cast<SectionHeaderView*>(row))
            return header;
    }
    return nullptr;
}

}   // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // The store roots are fixed on first use: point HOME at the synthetic stores first.
    qputenv("HOME", QFile::encodeName(home.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
    qputenv("OLLAMA_MODELS", QFile::encodeName(home.path() + QStringLiteral("/.ollama/models")));
    qputenv("OLLAMA_HOST", "127.0.0.1:9");
    QApplication app(argc, argv);

    // One part alone, in a process of its own: "typing", "scrolling" or "opening".
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto wanted = [&only](const char* part) { return only.isEmpty() || only == QLatin1String(part); };

    // Typing in the search field in the first seconds after launch, at 5000 models.
    if (wanted("typing")) {
        constexpr int keystrokes = 40;
        const LaunchTyping typing = measureLaunchTyping(5000, keystrokes);
        std::vector<double> plain = typing.plain;
        std::sort(plain.begin(), plain.end());
        const double plainMedian = plain[plain.size() / 2];
        const double worst = *std::max_element(typing.ours.begin(), typing.ours.end());
        // Against the plain list's own time for the same keystroke (the same text after the same text).
        double worstAgainstSame = 0;
        for (std::size_t key = 0; key < typing.ours.size(); ++key)
            worstAgainstSame = std::max(worstAgainstSame, typing.ours[key] / typing.plain[key]);
        std::printf("typing in the search field from launch on, at 5000 models (a keystroke every 100 ms for %.1f s; "
                    "baseline: a plain QListWidget of the same titles filtered the same way, median %.2f ms, "
                    "%.2f-%.2f)\n",
                    typing.sinceLaunchMs / 1000, plainMedian, plain.front(), plain.back());
        std::printf("  keystrokes (ms):");
        for (const double ms : typing.ours)
            std::printf(" %.1f", ms);
        std::printf("\n  plain list (ms):");
        for (const double ms : typing.plain)
            std::printf(" %.1f", ms);
        std::printf("\n  first keystroke %.2f ms, ratio %.2f; worst %.2f ms, ratio %.2f to the plain median, worst "
                    "ratio to the plain list's same keystroke %.2f (target <= 2 at every keystroke)\n",
                    typing.ours.front(), typing.ours.front() / plainMedian, worst, worst / plainMedian,
                    worstAgainstSame);
        std::printf("  the main thread busy at most %.2f ms at once meanwhile: a keystroke typed at its start waits "
                    "that long, ratio %.2f to the plain median\n",
                    typing.longestBusyMs, typing.longestBusyMs / plainMedian);
    }
    // Scrolling the whole list once at 5000 models.
    if (wanted("scrolling")) {
        const ScrollMemory memory = measureScrollMemory(5000);
        std::printf("resident memory of the open panel at 5000 models: %ld kB, %ld kB after scrolling the whole list "
                    "once; after / before = %.2f (target <= 1.3)\n",
                    memory.before, memory.after, double(memory.after) / double(std::max(1L, memory.before)));
    }

    if (!wanted("opening"))
        return 0;
    std::printf("opening the panel, from the click to its first paint (median of %d runs; baseline: a menu of "
                "ten actions, opened the same way)\n",
                runs);
    for (const int models : {100, 1000, 5000}) {
        const Opening figures = measureOpening(models, models >= 5000 ? 5 : runs);
        std::printf("  %5d models: open %7.2f ms, baseline %6.2f ms, ratio %5.2f (offscreen, first paint included; the "
                    "click-to-map target of 5 is bench/latency)\n",
                    models, figures.open, figures.baseline, figures.open / figures.baseline);
        std::printf("               first opening of a new panel %7.2f ms, of a new menu of ten actions %6.2f ms, "
                    "ratio %5.2f (target <= 5)\n",
                    figures.first, figures.firstBaseline, figures.first / figures.firstBaseline);
        std::printf("               unchanged refresh: main thread busy at most %.2f ms at a time (idle: %.2f ms; "
                    "target <= 5)\n",
                    figures.refreshStall, figures.idleStall);
        std::printf("               resident memory: %ld kB before the first opening, %ld kB after it, %ld kB after "
                    "20 more; after 20 / before = %.2f (target <= 1.3)\n",
                    figures.rssBefore, figures.rssAfterFirst, figures.rssAfterMany,
                    double(figures.rssAfterMany) / double(std::max(1L, figures.rssBefore)));
    }

    // The same stores with Ollama's beside them: opening costs what is in sight, whatever the stores hold.
    {
        const Opening figures = measureOpening(1000, runs, 1000);
        std::printf("  %5d models and %d Ollama manifests: open %7.2f ms, baseline %6.2f ms, ratio %5.2f (as flat as "
                    "without them)\n",
                    1000, 1000, figures.open, figures.baseline, figures.open / figures.baseline);
    }

    // Changes to the open panel at 1000 models.
    buildStores(1000);
    DownloadManager downloads;
    Catalogue catalogue;
    catalogue.refresh();
    waitForCatalogue(catalogue);
    MenuController controller(downloads, catalogue);
    MenuPanel* panel = controller.menu();
    panel->popup(QRect(), QPoint(0, 0));
    settle();
    const double resort = medianMs(runs, [&] { lmHeader(panel)->sizeButton()->click(); });
    QLineEdit* field = panel->searchField()->searchField();
    int keystroke = 0;
    // Alternately narrows and widens the filter by one character, as typing and deleting does: every
    // model name holds a "-v", about one in nine a "-v1", so each keystroke hides or shows some 900 rows.
    const double filter =
        medianMs(runs, [&] { field->setText(++keystroke % 2 ? QStringLiteral("-v1") : QStringLiteral("-v")); });
    field->clear();
    settle();
    const double tabs = medianMs(runs, [&] {
        controller.tabSelected(Tab::explore);
        controller.tabSelected(Tab::local);
    });
    // A model another tool adds while the panel is open: from its folder's creation until its row is in
    // the panel, found by the store watch alone.
    const qsizetype rowsBefore = panel->content()->rows().size();
    QElapsedTimer followed;
    followed.start();
    sparseFile(lmStudioRoot() + QStringLiteral("/latecomer/Latecomer-7B/model.gguf"), 4'000'000'000);
    while (panel->content()->rows().size() == rowsBefore && followed.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double follow = double(followed.nsecsElapsed()) / 1e6;
    std::printf("on the open panel at 1000 models (median of %d runs)\n", runs);
    std::printf("  re-sort of the 600-row section %8.2f ms (target <= 30)\n", resort);
    std::printf("  one filter keystroke           %8.2f ms (target <= 30)\n", filter);
    std::printf("  tab round trip                 %8.2f ms (target <= 60)\n", tabs);
    std::printf("  a model added by another tool  %8.2f ms until its row shows (target <= 1000)\n", follow);
    panel->close();
    settle();
    return 0;
}
