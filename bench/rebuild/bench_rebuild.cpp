// Times the menu panel against baselines measured in the same run, offscreen, with nothing listening
// on LM Studio's port:
// - opening: the full rebuild (scan, probe, measuring, every row view) and showing the panel, against
//   the scan alone plus a plain list of as many labels, shown (target: at most 3), at 50, 1000 and 5000
//   models with the cost per model (target: within 1.3 from 1000 to 5000, i.e. linear growth);
// - on the open panel at 1000 models: re-sorting the 600-row LM Studio section (target: at most
//   30 ms), one filter keystroke (at most 30 ms) and a tab round trip Local → Explore → Local (at most
//   60 ms), each until the panel has painted.

#include "catalogue/Catalogue.h"
#include "catalogue/StoreRoots.h"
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
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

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

// Delivers what the last step posted (layout and paint requests, releases through deleteLater), as
// the event loop does once the panel is shown, so that work is counted where it arose.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double medianMs(int rounds, const std::function<void()>& step)
{
    std::vector<double> times;
    for (int run = 0; run < rounds; ++run) {
        QElapsedTimer timer;
        timer.start();
        step();
        settle();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Opening {
    double open = 0;   // rebuild and show
    double baseline = 0;   // scan plus a plain list of labels, shown
};

Opening measureOpening(int models, int rounds)
{
    buildStores(models);
    DownloadManager downloads;
    Catalogue catalogue;
    MenuController controller(downloads, catalogue);
    MenuPanel* panel = controller.menu();
    panel->popup(QRect(), QPoint(0, 0));   // warms the file system cache, fonts and styles
    settle();
    panel->close();
    settle();
    Opening figures;
    figures.open = medianMs(rounds, [&] {
        panel->popup(QRect(), QPoint(0, 0));
        settle();
        panel->close();
    });
    figures.baseline = medianMs(rounds, [&] {
        const CatalogueScan scanned = scanCatalogue();
        Q_UNUSED(scanned);
        QWidget list;
        auto* layout = new QVBoxLayout(&list);
        for (int i = 0; i < models; ++i)
            layout->addWidget(new QLabel(modelName(i)));
        list.show();
        settle();
    });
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
    QApplication app(argc, argv);

    std::printf("opening the panel (median of %d runs; baseline: scan + a plain list of labels)\n", runs);
    double perModel1000 = 0;
    double perModel5000 = 0;
    for (const int models : {50, 1000, 5000}) {
        const Opening figures = measureOpening(models, models >= 5000 ? 5 : runs);
        const double perModel = figures.open / models * 1000.0;
        (models == 1000 ? perModel1000 : perModel5000) = perModel;
        std::printf("  %5d models: open %8.2f ms (%6.1f us per model), baseline %8.2f ms, ratio %.2f "
                    "(target <= 3)\n",
                    models, figures.open, perModel, figures.baseline, figures.open / figures.baseline);
    }
    std::printf("  per-model cost at 5000 / at 1000 = %.2f (target <= 1.3; 1 is linear)\n",
                perModel5000 / perModel1000);

    // Changes to the open panel at 1000 models.
    buildStores(1000);
    DownloadManager downloads;
    Catalogue catalogue;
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
    std::printf("on the open panel at 1000 models (median of %d runs)\n", runs);
    std::printf("  re-sort of the 600-row section %8.2f ms (target <= 30)\n", resort);
    std::printf("  one filter keystroke           %8.2f ms (target <= 30)\n", filter);
    std::printf("  tab round trip                 %8.2f ms (target <= 60)\n", tabs);
    panel->close();
    settle();
    return 0;
}
