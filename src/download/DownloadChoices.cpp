/*
 * Sorts a repository's files into the choices a user can download. Each file is classified by
 * folder, name and size; weights are gathered into groups by key, and each companion goes either
 * to the groups in its nearest folder with weights or to every choice. Lists of file indexes carry
 * this through, and become names and sizes only when a choice is built. GGUF choices come first,
 * by size, then safetensors, PyTorch and All files, and the default is picked from the finished
 * list.
 */
#include "download/DownloadChoices.h"

#include "catalogue/GgufLabel.h"
#include "catalogue/NameParser.h"
#include "catalogue/SaturatingSum.h"
#include "catalogue/TextRules.h"

#include <QMap>
#include <QSet>

#include <algorithm>
#include <numeric>
#include <tuple>

namespace {

// What a file is to the grouping; see the header.
enum class FileClass : quint8 { gguf, projector, safetensors, pytorch, allOnly, companion };

// The group keys of the weight classes. A GGUF group's key is its label.
const QString safetensorsKey = QStringLiteral("\x01safetensors");
// The leading control character keeps these keys apart from the GGUF labels, which share the same
// maps.
const QString pytorchKey = QStringLiteral("\x01pytorch");
// This key and the next have no entry in groupFiles; they exist so that companions beside such
// files can be attached to something.
const QString projectorKey = QStringLiteral("\x01projector");
const QString allOnlyKey = QStringLiteral("\x01all");

// A file that no rule claims stays a companion.
struct ClassifiedFile {
    FileClass fileClass = FileClass::companion;
    QString groupKey;   // the GGUF label, or one of the keys above for the other weight classes
    QString folder;   // "" for the root, else "a/b"
};

// Compares with regard to case, so callers pass lower-cased names.
bool endsWithAny(const QString& text, std::initializer_list<const char*> suffixes)
{
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&text](const char* suffix) { return text.endsWith(QLatin1String(suffix)); });
}

bool startsWithAny(const QString& text, std::initializer_list<const char*> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&text](const char* prefix) { return text.startsWith(QLatin1String(prefix)); });
}

// Extensions of model weights in formats no choice offers on its own.
bool isOtherWeightFormat(const QString& lowerName)
{
    // A name such as "ggml-model.bin" is caught here, before its extension can make it a PyTorch
    // file.
    return endsWithAny(lowerName, {".h5", ".msgpack", ".ot", ".onnx", ".onnx_data", ".onnx.data", ".tflite", ".ckpt",
                                   ".mlmodel", ".npz", ".nemo", ".llamafile", ".ggml"}) ||
           (lowerName.endsWith(QLatin1String(".bin")) && lowerName.contains(QLatin1String("ggml")));
}

// A trainer's saved state beside the weights: not weights, whatever the extension says.
bool isTrainerState(const QString& lowerName)
{
    return startsWithAny(lowerName, {"training_args.", "optimizer.", "scheduler.", "scaler.", "rng_state"});
}

// Folders whose whole content only All files takes: trainer checkpoints, Core ML packages.
bool isInPayloadFolder(const QStringList& lowerFolders)
{
    // A match at any level is enough: in "run/checkpoint-500/model" the middle folder decides.
    return std::any_of(lowerFolders.begin(), lowerFolders.end(), [](const QString& folder) {
        return folder.startsWith(QLatin1String("checkpoint-")) || folder.endsWith(QLatin1String(".mlpackage")) ||
               folder.endsWith(QLatin1String(".mlmodelc"));
    });
}

// The first rule that matches wins, so the order of the tests is part of the result.
ClassifiedFile classify(const HFRepoFiles::File& file)
{
    ClassifiedFile result;
    // Without a slash this is -1, and the name below then starts at 0, the whole path.
    const qsizetype slash = file.rfilename.lastIndexOf(QLatin1Char('/'));
    result.folder = slash < 0 ? QString() : file.rfilename.left(slash);
    const QString name = file.rfilename.mid(slash + 1);
    const QString lowerName = lowercased(name);
    const QStringList lowerFolders = lowercased(result.folder).split(QLatin1Char('/'), Qt::SkipEmptyParts);

    const auto weights = [&result](FileClass fileClass, const QString& key) {
        result.fileClass = fileClass;
        result.groupKey = key;
        return result;
    };
    // Tested before the extensions, so that an imatrix file ending in ".gguf" or the weights of a
    // checkpoint never make a choice of their own.
    if (isInPayloadFolder(lowerFolders) || lowerName.contains(QLatin1String("imatrix")) ||
        isOtherWeightFormat(lowerName))
        return weights(FileClass::allOnly, allOnlyKey);
    if (lowerName.endsWith(QLatin1String(".gguf"))) {
        if (lowerName.startsWith(QLatin1String("mmproj")))
            return weights(FileClass::projector, projectorKey);
        // A name that is only the extension or a split suffix names no choice.
        const QString label = ggufLabel(name);
        if (label.isEmpty())
            return weights(FileClass::allOnly, allOnlyKey);
        return weights(FileClass::gguf, label);
    }
    // The index of a split model belongs with its shards, as the shards cannot be put together by
    // name alone.
    if (endsWithAny(lowerName, {".safetensors", ".safetensors.index.json"}))
        return weights(FileClass::safetensors, safetensorsKey);
    // "optimizer.pt" would pass for weights by its extension. Kept out here, it falls to the size
    // test below like any other file.
    if (!isTrainerState(lowerName) &&
        endsWithAny(lowerName, {".bin", ".pth", ".pt", ".bin.index.json", ".pth.index.json", ".pt.index.json"}))
        return weights(FileClass::pytorch, pytorchKey);
    // An unknown size counts as 0, which makes the file a companion.
    if (file.byteCount().value_or(0) > DownloadChoices::smallFileLimit)
        return weights(FileClass::allOnly, allOnlyKey);
    return result;
}

// The folder's parent ("a/b" → "a", "a" → "").
QString parentFolder(const QString& folder)
{
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : folder.left(slash);
}

// Sum of the sizes of files[indexes], each file once however often it is named; none when one is
// unknown.
std::optional<qint64> sizeOf(const QList<HFRepoFiles::File>& files, QList<int> indexes)
{
    // Sorting brings repeated indexes together for unique to drop. An empty list adds up to 0, not
    // to unknown.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    qint64 sum = 0;
    for (int index : std::as_const(indexes)) {
        const std::optional<qint64> bytes = files.at(index).byteCount();
        if (!bytes)
            return std::nullopt;
        sum = saturatingAdd(sum, *bytes);
    }
    return sum;
}

QStringList namesOf(const QList<HFRepoFiles::File>& files, QList<int> indexes)
{
    // Sorting also puts the names in the repository's order, whatever order the indexes were
    // gathered in.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    QStringList names;
    names.reserve(indexes.size());
    for (int index : std::as_const(indexes))
        names.append(files.at(index).rfilename);
    return names;
}

// The projector that goes with every GGUF choice: the F16 one, else the smallest, else the first.
std::optional<int> chosenProjector(const QList<HFRepoFiles::File>& files, const QList<int>& projectors)
{
    if (projectors.isEmpty())
        return std::nullopt;
    for (int index : projectors) {
        const QString name = files.at(index).rfilename.section(QLatin1Char('/'), -1);
        if (ggufLabel(name) == QLatin1String("F16"))
            return index;
    }
    return *std::min_element(projectors.begin(), projectors.end(), [&files](int a, int b) {
        const auto key = [&files](int index) {
            const std::optional<qint64> bytes = files.at(index).byteCount();
            // False sorts before true, so known sizes come first. Equal sizes, or none known at
            // all, leave the decision to the lowest index.
            return std::tuple(!bytes.has_value(), bytes.value_or(0), index);
        };
        return key(a) < key(b);
    });
}

// Orders choices by size, unknown sizes last, then by label.
bool smallerChoice(const DownloadChoice& a, const DownloadChoice& b)
{
    // Exactly one size is known here, and that choice goes first. When both are unknown the labels
    // decide.
    if (a.size.has_value() != b.size.has_value())
        return a.size.has_value();
    if (a.size && *a.size != *b.size)
        return *a.size < *b.size;
    return compareCodePoints(a.label, b.label) < 0;
}

}   // namespace

// Reads the bits from the spelling alone: "Q4_K_M" gives 4, "IQ3_XS" 3, "INT8" 8, "4bit" 4 and
// "BF16" 16. A label of any other form gives nothing.
std::optional<int> DownloadChoices::bitsOfLabel(const QString& label)
{
    const QString upper = uppercased(label);
    if (upper == QLatin1String("F16") || upper == QLatin1String("BF16") || upper == QLatin1String("FP16") ||
        upper == QLatin1String("B16"))
        return 16;
    if (upper == QLatin1String("F32"))
        return 32;
    // Takes at most three digits, so the conversion cannot overflow, and gives nothing when the
    // text starts with something else.
    const auto leadingNumber = [](const QString& text) -> std::optional<int> {
        qsizetype digits = 0;
        while (digits < text.size() && digits < 3 && text.at(digits) >= QLatin1Char('0') &&
               text.at(digits) <= QLatin1Char('9'))
            ++digits;
        if (digits == 0)
            return std::nullopt;
        return text.left(digits).toInt();
    };
    if (upper.startsWith(QLatin1String("IQ")))
        return leadingNumber(upper.mid(2));
    if (upper.startsWith(QLatin1String("INT")))
        return leadingNumber(upper.mid(3));
    if (upper.startsWith(QLatin1Char('Q')))
        return leadingNumber(upper.mid(1));
    // Everything before "BIT" must be digits; "BIT" alone fails, as the empty text is not a
    // number.
    if (upper.endsWith(QLatin1String("BIT")) && isAsciiDigits(upper.chopped(3)))
        return leadingNumber(upper);
    return std::nullopt;
}

DownloadChoices::DownloadChoices(const QList<HFRepoFiles::File>& files)
{
    // An empty repository gets no choice at all, not even All files.
    if (files.isEmpty())
        return;

    QList<ClassifiedFile> classes;
    // Runs parallel to files: one index names the same file in both lists.
    classes.reserve(files.size());
    for (const HFRepoFiles::File& file : files)
        classes.append(classify(file));

    // The weight groups by key in first-seen order, and which groups each subfolder's weights feed.
    QMap<QString, QList<int>> groupFiles;
    // The map iterates by key, so the order in which labels first appeared is kept here.
    QStringList ggufKeys;
    QList<int> projectors;
    QMap<QString, QSet<QString>> folderGroups;
    for (int index = 0; index < files.size(); ++index) {
        const ClassifiedFile& entry = classes.at(index);
        if (entry.fileClass == FileClass::companion)
            continue;
        if (entry.fileClass == FileClass::projector)
            projectors.append(index);
        else if (entry.fileClass != FileClass::allOnly)
            groupFiles[entry.groupKey].append(index);
        if (entry.fileClass == FileClass::gguf && !ggufKeys.contains(entry.groupKey))
            ggufKeys.append(entry.groupKey);
        // Projectors and files for All files are recorded too. A companion beside the latter is
        // thus attached to a key that no choice looks up, and comes with All files only. Weights
        // in the root are not recorded, which leaves the root's companions shared.
        if (!entry.folder.isEmpty())
            folderGroups[entry.folder].insert(entry.groupKey);
    }

    // Companions: with every choice, or with the weights of their nearest subfolder that holds some.
    QList<int> shared;
    QMap<QString, QList<int>> attached;   // group key → companions
    for (int index = 0; index < files.size(); ++index) {
        const ClassifiedFile& entry = classes.at(index);
        if (entry.fileClass != FileClass::companion)
            continue;
        QString folder = entry.folder;
        // Climbs one level at a time: with weights in "unet", a file in "unet/config/extra" tries
        // that folder, then "unet/config", and stops at "unet".
        while (!folder.isEmpty() && !folderGroups.contains(folder))
            folder = parentFolder(folder);
        if (folder.isEmpty()) {
            shared.append(index);
            continue;
        }
        // A folder can hold several groups, for example two quantisations; its companions go with
        // each of them.
        for (const QString& key : folderGroups.value(folder))
            attached[key].append(index);
    }

    const std::optional<int> projector = chosenProjector(files, projectors);
    // Builds a choice from the group's weights, its attached companions and the shared ones.
    const auto makeChoice = [&](DownloadChoice::Kind kind, const QString& label, const QString& key) {
        QList<int> weights = groupFiles.value(key);
        QList<int> members = shared + attached.value(key);
        if (kind == DownloadChoice::Kind::gguf && projector) {
            weights.append(*projector);
            // A companion in a folder with both these weights and a projector is now listed twice;
            // namesOf and sizeOf drop the repeat.
            members += attached.value(projectorKey);
        }
        members += weights;
        DownloadChoice choice;
        choice.kind = kind;
        choice.label = label;
        choice.files = namesOf(files, members);
        choice.weightFiles = namesOf(files, weights);
        choice.size = sizeOf(files, members);
        choice.weightSize = sizeOf(files, weights);
        return choice;
    };

    for (const QString& key : std::as_const(ggufKeys))
        list.append(makeChoice(DownloadChoice::Kind::gguf, key, key));
    // Done before the other kinds are added, so that they stay behind the GGUF choices whatever
    // their size.
    std::stable_sort(list.begin(), list.end(), smallerChoice);
    if (groupFiles.contains(safetensorsKey))
        list.append(makeChoice(DownloadChoice::Kind::safetensors, QStringLiteral("safetensors"), safetensorsKey));
    if (groupFiles.contains(pytorchKey)) {
        const QList<int>& pytorch = groupFiles.value(pytorchKey);
        // One ".bin" file is enough for that label, even beside ".pth" files. An index ends in
        // ".json" and does not count.
        const bool anyBin = std::any_of(pytorch.begin(), pytorch.end(), [&files](int index) {
            return lowercased(files.at(index).rfilename).endsWith(QLatin1String(".bin"));
        });
        list.append(makeChoice(DownloadChoice::Kind::pytorch,
                               anyBin ? QStringLiteral("PyTorch .bin") : QStringLiteral("PyTorch .pth"), pytorchKey));
    }
    // A choice names each file once, so an equal count means that it holds the whole repository
    // and All files would only repeat it.
    const bool someChoiceHoldsAll = std::any_of(list.begin(), list.end(), [&files](const DownloadChoice& choice) {
        return choice.files.size() == files.size();
    });
    if (!someChoiceHoldsAll) {
        DownloadChoice all;
        all.label = QStringLiteral("All files");
        QList<int> every(files.size());
        std::iota(every.begin(), every.end(), 0);
        all.files = namesOf(files, every);
        all.size = sizeOf(files, every);
        // This choice lists no weight files, so their size is a known zero.
        all.weightSize = qint64(0);
        list.append(all);
    }

    // The default: Q4_K_M, else the smallest GGUF choice above Q3 (the GGUF choices come smallest
    // first), else the smallest of all.
    for (int index = 0; index < list.size(); ++index) {
        if (list.at(index).kind == DownloadChoice::Kind::gguf && list.at(index).label == QLatin1String("Q4_K_M")) {
            defaultChoice = index;
            return;
        }
    }
    for (int index = 0; index < list.size(); ++index) {
        const std::optional<int> bits = bitsOfLabel(list.at(index).label);
        // Labels without a bit count are passed over. Given Q2_K, Q3_K_M and Q5_K_M, the first two
        // fail and the third is taken.
        if (list.at(index).kind == DownloadChoice::Kind::gguf && bits && *bits > 3) {
            defaultChoice = index;
            return;
        }
    }
    // The list has an entry here: either some choice holds every file, or All files was added.
    defaultChoice = 0;
    for (int index = 1; index < list.size(); ++index) {
        // For equal sizes smallerChoice goes by label; the second test rules that out, so the
        // choice listed first stays the default.
        if (smallerChoice(list.at(index), list.at(defaultChoice)) && list.at(index).size != list.at(defaultChoice).size)
            defaultChoice = index;
    }
}
