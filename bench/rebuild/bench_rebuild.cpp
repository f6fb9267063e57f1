// Times the menu's full rebuild (scan, probe with nothing listening on LM Studio's port, measuring,
// every row view, laid out) against, in the same run, the scan alone plus a plain QMenu holding as
// many text actions (also laid out). Prints medians, the ratio (target: at most 3) and the rebuild at
// 50, 250 and 1000 models with its cost per model (target: flat, i.e. linear growth). Runs offscreen.

#include "catalogue/StoreRoots.h"
#include "menu/MenuController.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>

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

// Three fifths LM Studio models (two shards and a config each), two fifths hub repositories (two
// blobs with snapshot links and refs/main).
void buildStores(int models)
{
    QDir(lmStudioRoot()).removeRecursively();
    QDir(hubCacheRoot()).removeRecursively();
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

// Delivers what the last step posted (layout requests, polishing, releases through deleteLater), as
// the event loop does once the menu is shown, so that work is counted where it arose.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double medianMs(const std::function<void()>& step)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        step();
        flushDeletes();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Figures {
    double rebuild = 0;
    double openTabSwitch = 0;   // Local → Explore → Local while the menu is on screen
    double scan = 0;
    double plainMenu = 0;
};

Figures measure(int models)
{
    buildStores(models);
    MenuController controller;
    controller.rebuildMenu();   // warms the file system cache, fonts and styles
    flushDeletes();
    Figures figures;
    figures.scan = medianMs([&] { controller.reloadEntries(); });
    figures.plainMenu = medianMs([&] {
        QMenu menu;
        for (int i = 0; i < models; ++i)
            menu.addAction(modelName(i));
        (void)menu.sizeHint();
    });
    figures.rebuild = medianMs([&] {
        controller.rebuildMenu();
        (void)controller.menu()->sizeHint();
    });
    // Replacing the content of a menu that is open makes it lay itself out again on every change.
    controller.menu()->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    figures.openTabSwitch = medianMs([&] {
        controller.tabSelected(Tab::explore);
        controller.tabSelected(Tab::local);
        QCoreApplication::processEvents();
    });
    controller.menu()->close();
    flushDeletes();
    return figures;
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
    QApplication app(argc, argv);

    const Figures main = measure(250);
    const double baseline = main.scan + main.plainMenu;
    std::printf("250 models (median of %d runs)\n", runs);
    std::printf("  rebuild              %8.2f ms\n", main.rebuild);
    std::printf("  scan alone           %8.2f ms\n", main.scan);
    std::printf("  plain menu           %8.2f ms\n", main.plainMenu);
    std::printf("  rebuild / (scan + plain menu) = %.2f (target <= 3)\n", main.rebuild / baseline);

    std::printf("growth\n");
    double perModel250 = 0;
    double perModel1000 = 0;
    for (const int models : {50, 250, 1000}) {
        const Figures figures = models == 250 ? main : measure(models);
        const double perModel = figures.rebuild / models * 1000.0;
        (models == 250 ? perModel250 : perModel1000) = perModel;
        std::printf("  %5d models: rebuild %8.2f ms (%6.1f us per model), scan %7.2f ms, ratio %.2f, "
                    "tab round trip on the open menu %8.2f ms\n",
                    models, figures.rebuild, perModel, figures.scan,
                    figures.rebuild / (figures.scan + figures.plainMenu), figures.openTabSwitch);
    }
    std::printf("per-model cost at 1000 / at 250 = %.2f (1 is linear)\n", perModel1000 / perModel250);
    return 0;
}
