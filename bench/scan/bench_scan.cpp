// Times the catalogue's scan (scanCatalogue: both store listings, one walk of every model folder for
// its size and format, its date, the watched folders, the digests' bookkeeping) against a plain
// recursive lstat walk of the same trees, runs interleaved in alternating order so that load swings and
// warm-up hit both alike: first the 1 000-model stores (600 LM Studio models, 400 hub repositories),
// then with an Ollama store of 1 000 manifests beside them, whose plain walk also reads the start of
// every file once (manifests and configs are what the scan reads). Also measures the name parser's
// throughput. Prints medians and the ratios (target: at most 1.3).

#include "catalogue/CatalogueSnapshot.h"
#include "catalogue/FolderMeasure.h"
#include "catalogue/LocalScanners.h"
#include "catalogue/OllamaStore.h"
#include "catalogue/ParsedModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr int lmStudioModels = 600;
constexpr int hubRepos = 400;
// An odd count gives the median one middle sample, and the alternation in interleaved then starts
// 8 runs with the scan and 7 with the walk.
constexpr int runs = 15;
constexpr int ollamaManifests = 1000;
// Must stay ollamaManifests / 4: buildOllama points manifest i at weights blob i / 4, so a smaller
// number would leave manifests naming blobs that were not created.
constexpr int ollamaWeights = 250;   // tags share weights, as an Ollama store's do

// Gives a file its size without writing data, so on a filesystem with sparse files the gigabyte
// shards take almost no disk space. Missing parent folders are created first, and a file that
// cannot be opened is skipped silently.
void sparseFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.resize(size);
}

const char* const families[] = {"Corvid", "Borealis", "DeepMoss", "quill",   "Nimbus",
                                "Orbit",  "pico",     "tinyowl",  "SmolOwl", "Heron"};
const char* const suffixes[] = {"-3.1-8B-Instruct-GGUF", "2.5-7B-Instruct-4bit",
                                "-R1-Distill-7B-Q4_K_M", "-3-12b-it",
                                "-8x7B-Instruct-v0.1",   "3-30B-A3B",
                                "-3n-E4B-it-MLX",        "-1.1b-chat-v1.0-q8_0",
                                "2-1.7B-Instruct-bf16",  "-2-moe-sft-dpo-8bit-Q6_K"};

// Builds a repeatable name from the index: the last digit picks the family, the tens digit the
// suffix. Those pairs repeat after 100, so from there on the index itself is appended to keep
// names distinct: 237 gives "tinyowl" + "-3-12b-it" + "-v237".
QString modelName(int index)
{
    return QString::fromLatin1(families[index % 10]) + QString::fromLatin1(suffixes[(index / 10) % 10]) +
           (index >= 100 ? QStringLiteral("-v%1").arg(index) : QString());
}

// LM Studio: 15 publishers × 10 models, each with shards, a subfolder and a hidden cache folder.
void buildLMStudio(const QString& root)
{
    for (int i = 0; i < lmStudioModels; ++i) {
        const QString folder = root + QStringLiteral("/publisher%1/").arg(i % 15) + modelName(i);
        const bool gguf = i % 3 != 1;
        // The size encodes model and shard, so no two shards are equally large: model 2, shard 3
        // gets 1,000,002,003 bytes. The hub blobs stay near 500,000,000 bytes, so none of them
        // matches an LM Studio shard in size.
        for (int shard = 0; shard < 6; ++shard)
            sparseFile(folder + QStringLiteral("/model-%1.%2").arg(shard).arg(gguf ? "gguf" : "safetensors"),
                       qint64(1'000'000'000) + i * 1000 + shard);
        sparseFile(folder + QStringLiteral("/config.json"), 2000);
        sparseFile(folder + QStringLiteral("/tokenizer/tokenizer.json"), 4000);
        sparseFile(folder + QStringLiteral("/tokenizer/special.json"), 400);
        // Hidden entries still cost the baseline something here: lstatWalk descends into .cache
        // and counts this file, whereas readingWalk would pass over it.
        sparseFile(folder + QStringLiteral("/.cache/partial.bin"), 9000);
        sparseFile(folder + QStringLiteral("/.DS_Store"), 10);
    }
}

// Hub cache: 100 repositories, 8 blobs each with their snapshot links, refs/main.
void buildHubCache(const QString& root)
{
    const QString sha = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    for (int i = 0; i < hubRepos; ++i) {
        // The offset of 37 gives the hub repository at a given index another name than the LM
        // Studio model at that index.
        const QString repo = root + QStringLiteral("/models--org%1--").arg(i % 20) + modelName(i + 37);
        for (int file = 0; file < 8; ++file) {
            // 32 hex digits of the repository and 32 of the file make a 64-digit name that is
            // unique across the whole cache.
            const QString blob =
                QStringLiteral("%1%2").arg(i, 32, 16, QLatin1Char('0')).arg(file, 32, 16, QLatin1Char('0'));
            sparseFile(repo + QStringLiteral("/blobs/") + blob, qint64(500'000'000) + file);
            // Files 6 and 7 go one folder deeper, so that the snapshots hold nested links as well
            // as flat ones.
            const QString path = file < 6 ? QStringLiteral("model-%1.safetensors").arg(file)
                                          : QStringLiteral("sub/extra-%1.json").arg(file);
            const QString link = repo + QStringLiteral("/snapshots/") + sha + QLatin1Char('/') + path;
            // Creating a link does not create its folders, so they have to exist before the next
            // step.
            QDir().mkpath(QFileInfo(link).path());
            // The target is relative to the folder holding the link: two steps up leave the
            // revision folder and snapshots, and each slash in the path adds one.
            // "sub/extra-6.json" has one slash and so needs "../../../blobs/".
            QFile::link(QStringLiteral("../").repeated(path.count(QLatin1Char('/')) + 2) + QStringLiteral("blobs/") +
                            blob,
                        link);
        }
        sparseFile(repo + QStringLiteral("/refs/main"), 40);
    }
    QDir().mkpath(root + QStringLiteral("/.locks"));
}

// Ollama: 1 000 manifests under two registries and 50 namespaces, four tags per model sharing 250
// weights blobs, each with its own config blob and a license layer shared by all.
void buildOllama(const QString& root)
{
    // Makes a 64-digit name, the length of a SHA-256 in hex. The first 8 digits hold the kind (1
    // weights, 2 config, 3 license), so equal indexes of different kinds do not collide.
    const auto digest = [](int kind, int index) {
        return QStringLiteral("%1%2").arg(kind, 8, 16, QLatin1Char('0')).arg(index, 56, 16, QLatin1Char('0'));
    };
    const QString license = digest(3, 0);
    // Written first also because it creates the blobs folder: the config files below are opened
    // directly, and QFile does not create missing folders.
    sparseFile(root + QStringLiteral("/blobs/sha256-") + license, 11000);
    for (int w = 0; w < ollamaWeights; ++w)
        sparseFile(root + QStringLiteral("/blobs/sha256-") + digest(1, w), qint64(2'000'000'000) + w);
    for (int i = 0; i < ollamaManifests; ++i) {
        const QString config = digest(2, i);
        const QByteArray configJson = R"({"model_family":"llama","model_type":"8B","file_type":"Q4_K_M"})";
        QFile configFile(root + QStringLiteral("/blobs/sha256-") + config);
        if (configFile.open(QIODevice::WriteOnly))
            configFile.write(configJson);
        // Four consecutive manifests name the same weights, since i / 4 is 1 for manifests 4 to 7,
        // while the config digest differs for each.
        const QByteArray manifest =
            R"({"schemaVersion":2,"mediaType":"application/vnd.docker.distribution.manifest.v2+json","config":{"mediaType":"application/vnd.docker.container.image.v1+json","digest":"sha256:)" +
            config.toLatin1() +
            R"(","size":70},"layers":[{"mediaType":"application/vnd.ollama.image.model","digest":"sha256:)" +
            digest(1, i / 4).toLatin1() +
            R"(","size":2000000000},{"mediaType":"application/vnd.ollama.image.license","digest":"sha256:)" +
            license.toLatin1() + R"(","size":11000}]})";
        // The i / 4 after the name keeps model folders apart once modelName repeats at 200.
        // Manifest 5 becomes registry.ollama.ai/ns5/Borealis-3.1-8B-Instruct-GGUF-1/tag1. Tags
        // sharing weights therefore lie in different namespaces and alternate between the two
        // registries.
        const QString path = root + QStringLiteral("/manifests/") +
                             (i % 2 ? QStringLiteral("registry.ollama.ai/") : QStringLiteral("hf.co/")) +
                             QStringLiteral("ns%1/").arg(i % 50) + modelName(i / 4 % 200) +
                             QStringLiteral("-%1/tag%2").arg(i / 4).arg(i % 4);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(manifest);
    }
}

// The plain walk, also reading the first 4 KiB of every file (when read) once.
qint64 readingWalk(const QByteArray& path, bool read)
{
    DIR* folder = opendir(path.constData());
    if (!folder)
        return 0;
    qint64 total = 0;
    while (const dirent* entry = readdir(folder)) {
        // Skips "." and "..", without which the recursion would not end, and every other name
        // starting with a dot too.
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray child = path + '/' + entry->d_name;
        // lstat does not follow symbolic links. A link is neither a folder nor a regular file
        // below, so it adds nothing and cannot lead the walk in a circle.
        struct stat info {};
        if (lstat(child.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            total += readingWalk(child, read);
        } else if (S_ISREG(info.st_mode)) {
            total += info.st_size;
            if (read) {
                const int fd = open(child.constData(), O_RDONLY | O_CLOEXEC);
                char buffer[4096];
                if (fd >= 0) {
                    // The :: is needed because the parameter named read hides the function. The
                    // count goes into the total, so the result depends on the read.
                    total += ::read(fd, buffer, sizeof buffer);
                    close(fd);
                }
            }
        }
    }
    closedir(folder);
    return total;
}

// Folds parts of the result into one number for the caller's volatile sink, so that the scan's
// outcome is used.
qint64 catalogueScan()
{
    const CatalogueScan scan = scanCatalogue();
    return scan.snapshot.totalBytes + scan.folders.size() + scan.weights.size();
}

// The baseline: one lstat per entry and the sum of the regular files' sizes, with no file opened.
// A folder that cannot be opened counts as 0.
qint64 lstatWalk(const QByteArray& path)
{
    DIR* folder = opendir(path.constData());
    if (!folder)
        return 0;
    qint64 total = 0;
    while (const dirent* entry = readdir(folder)) {
        // Leaves out exactly "." and "..", so hidden files and folders are walked. The third
        // character is looked at only when the second is a dot, which keeps the test inside short
        // names.
        if (entry->d_name[0] == '.' && (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0)))
            continue;
        const QByteArray child = path + '/' + entry->d_name;
        struct stat info {};
        if (lstat(child.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            total += lstatWalk(child);
        else if (S_ISREG(info.st_mode))
            total += info.st_size;
    }
    closedir(folder);
    return total;
}

// Takes a copy, so sorting leaves the caller's samples in run order. The vector must not be empty;
// of 15 samples it returns the eighth smallest.
double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <typename Work> void timeOnce(Work work, std::vector<double>& samples)
{
    QElapsedTimer timer;
    timer.start();
    work();
    // The elapsed time is taken before push_back runs, so growth of the vector is not part of the
    // sample.
    samples.push_back(double(timer.nsecsElapsed()) / 1e6);
}

// Runs both `runs` times, in the order AB BA AB …, and returns their medians in milliseconds.
template <typename Scan, typename Walk> std::pair<double, double> interleaved(Scan scan, Walk walk)
{
    std::vector<double> scanSamples;
    std::vector<double> walkSamples;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            timeOnce(scan, scanSamples);
            timeOnce(walk, walkSamples);
        } else {
            timeOnce(walk, walkSamples);
            timeOnce(scan, scanSamples);
        }
    }
    return {median(scanSamples), median(walkSamples)};
}

}   // namespace

int main()
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));   // before the store roots are first asked for
    // Set explicitly so that a value inherited from the environment cannot direct the scan to a
    // real store. Nothing exists at this path until buildOllama runs, which keeps the first
    // comparison free of Ollama models.
    const QString ollamaRoot = home.path() + QStringLiteral("/.ollama/models");
    qputenv("OLLAMA_MODELS", QFile::encodeName(ollamaRoot));
    qputenv("OLLAMA_HOST", "127.0.0.1:1");   // refused at once: the probes cost no wait
    const QString lmRoot = home.path() + QStringLiteral("/.lmstudio/models");
    const QString hubRoot = home.path() + QStringLiteral("/.cache/huggingface/hub");
    buildLMStudio(lmRoot);
    buildHubCache(hubRoot);

    const QByteArray lmEncoded = QFile::encodeName(lmRoot);
    const QByteArray hubEncoded = QFile::encodeName(hubRoot);
    // Volatile makes each store to sink count as a visible effect. The lambdas below write sink =
    // sink + … because C++20 deprecates compound assignment to a volatile.
    volatile qint64 sink = catalogueScan() + lstatWalk(lmEncoded) + lstatWalk(hubEncoded);   // warm the caches
    const CatalogueScan first = scanCatalogue();
    std::printf("stores: %lld LM Studio models, %lld hub repositories\n",
                static_cast<long long>(first.snapshot.lmEntries.size()),
                static_cast<long long>(first.snapshot.hfEntries.size()));

    const auto [scanMs, walkMs] = interleaved([&] { sink = sink + catalogueScan(); },
                                              [&] { sink = sink + lstatWalk(lmEncoded) + lstatWalk(hubEncoded); });
    std::printf("catalogue scan (listings, sizes, formats, dates, folders): %.2f ms median of %d\n", scanMs, runs);
    std::printf("plain lstat walk of the same trees:                        %.2f ms median of %d\n", walkMs, runs);
    std::printf("ratio: %.2f (target <= 1.3)\n", scanMs / walkMs);

    // Ollama's store beside them.
    buildOllama(ollamaRoot);
    const QByteArray ollamaEncoded = QFile::encodeName(ollamaRoot);
    // The files just created have not been scanned or read yet, so one untimed pass of each kind
    // comes before the second comparison.
    sink = sink + catalogueScan() + readingWalk(ollamaEncoded, true);
    std::printf("Ollama store: %lld models from %d manifests\n",
                static_cast<long long>(scanCatalogue().snapshot.ollamaEntries.size()), ollamaManifests);
    // Only the Ollama tree is walked with reading; the other two keep the plain lstat walk of the
    // first comparison.
    const auto [allMs, allWalkMs] = interleaved(
        [&] { sink = sink + catalogueScan(); },
        [&] { sink = sink + lstatWalk(lmEncoded) + lstatWalk(hubEncoded) + readingWalk(ollamaEncoded, true); });
    std::printf("catalogue scan with the Ollama store:                      %.2f ms median of %d\n", allMs, runs);
    std::printf("plain walk of the three trees, reading Ollama's files:     %.2f ms median of %d\n", allWalkMs, runs);
    std::printf("ratio: %.2f (target <= 1.3)\n", allMs / allWalkMs);
    // Scans and walks the Ollama tree by itself, so its share of the combined ratio above can be
    // judged separately.
    const auto [ollamaMs, ollamaWalkMs] =
        interleaved([&] { sink = sink + scanOllamaStore(ollamaEncoded).entries.size(); },
                    [&] { sink = sink + readingWalk(ollamaEncoded, true); });
    std::printf("of which the Ollama store alone: scan %.2f ms, reading walk %.2f ms, ratio %.2f\n", ollamaMs,
                ollamaWalkMs, ollamaMs / ollamaWalkMs);

    // Name parser: hub search results (no folder), as the explore list builds them.
    QStringList names;
    // The base names repeat every 200, but the appended index makes all 1,000 strings different.
    for (int i = 0; i < 1000; ++i)
        names.append(modelName(i % 200) + QStringLiteral("-%1").arg(i));
    QElapsedTimer timer;
    timer.start();
    int parsed = 0;
    for (int round = 0; round < 20; ++round) {
        for (const QString& name : std::as_const(names)) {
            const ParsedModel model(QStringLiteral("publisher"), name, QString(), Source::huggingFace);
            // Counts only names that yield a family tag, and the rate printed below is based on
            // this count: at most 20 rounds of 1,000, so 20,000.
            parsed += model.familyTag().isEmpty() ? 0 : 1;
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("name parser: %.0f names per second (%d names)\n", parsed / seconds, parsed);
    return sink == -1 ? 1 : 0;
}
