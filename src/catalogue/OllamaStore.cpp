/*
 * Walks the manifest tree by registry, namespace, model and tag, and turns the manifests that
 * parse into model entries. For one tag file the path runs from readSmallFile through
 * parseOllamaManifest to modelOf, after which the sizes of the blobs it names are added up. One
 * BlobFacts serves the whole scan, so a blob shared by several models is looked up once.
 * ollamaModelKey reads the same four path levels back from a model's nativePath, so the tree
 * layout and the key must change together.
 */
#include "catalogue/OllamaStore.h"

#include "catalogue/FolderListing.h"
#include "catalogue/FolderMeasure.h"
#include "catalogue/ModelSort.h"
#include "catalogue/NameParser.h"
#include "catalogue/SaturatingSum.h"
#include "catalogue/SmallFile.h"
#include "catalogue/WeightsFile.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <algorithm>

namespace {

// A manifest or config is a few kilobytes; anything larger is not Ollama's.
constexpr qint64 largestManifest = 1024 * 1024;
const QLatin1String weightsMediaType("application/vnd.ollama.image.model");
const QLatin1String defaultRegistry("registry.ollama.ai");
const QLatin1String defaultNamespace("library");

// The 64 hex digits of a "sha256:<hex>" digest, lower-cased; none for any other form.
std::optional<QByteArray> sha256Hex(const QJsonValue& digest)
{
    if (!digest.isString())
        return std::nullopt;
    const QString text = digest.toString();
    // The prefix "sha256:" is 7 characters long, so a well-formed digest has exactly 71.
    if (text.size() != 7 + 64 || !text.startsWith(QLatin1String("sha256:")))
        return std::nullopt;
    // Lower case makes one spelling of a digest, which serves as cache key, duplicate check and
    // blob file name. A character outside Latin-1 becomes "?" here and so is no hex digit.
    QByteArray hex = text.mid(7).toLatin1().toLower();
    if (!isSha256Hex(hex))
        return std::nullopt;
    return hex;
}

// What the scan learns once per blob, however many manifests name it.
class BlobFacts {
public:
    explicit BlobFacts(const QByteArray& root) : blobs(root + "/blobs/sha256-") {}

    // The blob's size, or -1 when it is not there.
    qint64 size(const QByteArray& hex)
    {
        const auto found = sizes.constFind(hex);
        if (found != sizes.cend())
            return *found;
        struct stat info {};
        const QByteArray path = blobs + hex;
        // stat() follows symbolic links, so a link to a regular file counts with its target's
        // size. The -1 for a missing blob is cached too, and later manifests naming it cost no
        // further call.
        const qint64 bytes = stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) ? qint64(info.st_size) : -1;
        sizes.insert(hex, bytes);
        return bytes;
    }

    // The config's "file_type", when it is a quantisation the name rules know. Reading the config also
    // tells its size, so size() need not ask for it again.
    std::optional<QString> quantisation(const QByteArray& hex)
    {
        const auto found = quants.constFind(hex);
        if (found != quants.cend())
            return *found;
        std::optional<QString> quant;
        if (const std::optional<QByteArray> json = readSmallFile(blobs + hex, largestManifest)) {
            // readSmallFile returns the whole file or nothing, so the length of the bytes is the
            // blob's size.
            if (!sizes.contains(hex))
                sizes.insert(hex, json->size());
            const QJsonValue fileType = QJsonDocument::fromJson(*json).object().value(QLatin1String("file_type"));
            if (fileType.isString())
                quant = quantLabel(fileType.toString());
        }
        // An unreadable config or an unknown file_type is remembered as "none" as well, so it is
        // not read again in this scan.
        quants.insert(hex, quant);
        return quant;
    }

private:
    QByteArray blobs;
    QHash<QByteArray, qint64> sizes;
    QHash<QByteArray, std::optional<QString>> quants;
};

// Calls visit(path) for every entry of the folder at path whose name is not hidden and which is a
// folder (files when wantFiles).
void listEntries(const QByteArray& path, bool wantFiles, const std::function<void(const QByteArray&)>& visit)
{
    listFolder(path, [&](const dirent& entry) {
        if (entry.d_name[0] == '.')
            return;
        if (wantFiles ? isFileEntry(path, entry) : isFolderEntry(path, entry))
            visit(path + '/' + entry.d_name);
    });
}

QString lastPart(const QByteArray& path)
{
    // Without a slash lastIndexOf gives -1, and mid(0) then returns the whole path.
    return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
}

bool namesQuantisation(const QString& repo)
{
    // "qwen2.5-7b-instruct-q4_K_M" splits into "qwen2.5", "7b", "instruct" and "q4_K_M", and
    // quantLabel is asked about them in turn until one gives a label.
    const QStringList tokens = repo.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return std::any_of(tokens.cbegin(), tokens.cend(),
                       [](const QString& token) { return quantLabel(token).has_value(); });
}

// The model of one manifest as the rows show it. The name rules read the model's name, its tag and its
// quantisation as the tokens of one repository name: "qwen2.5" + "7b-instruct" reads "Qwen 2.5 7B
// Instruct"; the publisher is the namespace unless it is Ollama's own library.
ParsedModel modelOf(const QByteArray& nameSpace, const QByteArray& model, const QByteArray& tag,
                    const OllamaManifest& manifest, BlobFacts& blobs)
{
    const QString tagName = lastPart(tag);
    QString repo = lastPart(model);
    // "llama3.2" with the tag "latest" stays "llama3.2", while the tag "3b" makes it
    // "llama3.2-3b".
    if (tagName != QLatin1String("latest"))
        repo += QLatin1Char('-') + tagName;
    // The config is opened only when the name lacks a quantisation, which saves a file read and
    // keeps a second one from being appended.
    if (manifest.configDigest && !namesQuantisation(repo)) {
        if (const std::optional<QString> quant = blobs.quantisation(*manifest.configDigest))
            repo += QLatin1Char('-') + *quant;
    }
    const QString nameSpaceName = lastPart(nameSpace);
    const QString publisher = nameSpaceName == defaultNamespace ? QString() : nameSpaceName;
    std::optional<QString> format;
    if (manifest.hasWeights)
        format = QStringLiteral("GGUF");
    // The function is passed even when there is no weights layer: it then answers "none", instead
    // of leaving the format to a folder walk of a path that is a manifest file.
    return ParsedModel(publisher, repo, QFile::decodeName(tag), Source::ollama, std::nullopt, tag,
                       [format] { return format; });
}

}   // namespace

std::optional<OllamaManifest> parseOllamaManifest(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue layers = object.value(QLatin1String("layers"));
    if (!layers.isArray() || layers.toArray().isEmpty())
        return std::nullopt;

    OllamaManifest manifest;
    const auto addDigest = [&manifest](const QByteArray& hex) {
        // Keeps first-seen order and drops repeats, so a blob listed twice is not counted twice in
        // the model's size.
        if (!manifest.digests.contains(hex))
            manifest.digests.append(hex);
    };
    const QJsonValue config = object.value(QLatin1String("config"));
    // A manifest without "config" is accepted, but one with "config": null is refused: it reads as
    // an empty object, which has no digest.
    if (!config.isUndefined()) {
        const std::optional<QByteArray> hex = sha256Hex(config.toObject().value(QLatin1String("digest")));
        if (!hex)
            return std::nullopt;
        manifest.configDigest = *hex;
        addDigest(*hex);
    }
    for (const QJsonValue& value : layers.toArray()) {
        const QJsonObject layer = value.toObject();
        const std::optional<QByteArray> hex = sha256Hex(layer.value(QLatin1String("digest")));
        // One malformed layer refuses the whole manifest, rather than giving a model whose size
        // leaves that layer out.
        if (!hex)
            return std::nullopt;
        addDigest(*hex);
        if (layer.value(QLatin1String("mediaType")).toString() == weightsMediaType)
            manifest.hasWeights = true;
    }
    return manifest;
}

QString ollamaModelKey(const QString& registry, const QString& nameSpace, const QString& model, const QString& tag)
{
    QString key = model + QLatin1Char(':') + tag;
    // A foreign registry brings the namespace along even when it is "library": "hf.co", "library",
    // "m" and "q4" give "hf.co/library/m:q4", not "hf.co/m:q4", where "hf.co" would read as a
    // namespace.
    if (nameSpace != defaultNamespace || registry != defaultRegistry)
        key = nameSpace + QLatin1Char('/') + key;
    if (registry != defaultRegistry)
        key = registry + QLatin1Char('/') + key;
    return key;
}

QString ollamaModelKey(const ParsedModel& model)
{
    if (model.source() != Source::ollama)
        return {};
    const QStringList parts = QFile::decodeName(model.nativePath()).split(QLatin1Char('/'));
    // Guards the index size() - 4 below from going negative. Counting from the end makes the depth
    // of the store's root irrelevant.
    if (parts.size() < 4)
        return {};
    return ollamaModelKey(parts.at(parts.size() - 4), parts.at(parts.size() - 3), parts.at(parts.size() - 2),
                          parts.last());
}

OllamaScan scanOllamaStore(const QByteArray& root, const std::function<bool()>& stop)
{
    OllamaScan scan;
    BlobFacts blobs(root);
    const QByteArray manifests = root + "/manifests";
    // Added before it is listed, so the folder is reported even when it is missing or empty.
    scan.folders.append(manifests);
    bool stopped = false;
    listEntries(manifests, false, [&](const QByteArray& registry) {
        scan.folders.append(registry);
        listEntries(registry, false, [&](const QByteArray& nameSpace) {
            scan.folders.append(nameSpace);
            listEntries(nameSpace, false, [&](const QByteArray& model) {
                scan.folders.append(model);
                listEntries(model, true, [&](const QByteArray& tag) {
                    // The visitor has no return value to end the listing with, so the flag turns
                    // the remaining visits into quick returns and stop() is not asked again after
                    // it said yes. Entries gathered until then are still sorted and returned.
                    if (stopped || (stop && stop())) {
                        stopped = true;
                        return;
                    }
                    QDateTime dateAdded;
                    // The date is that of the manifest file, not of the blobs, which other models
                    // may share.
                    const std::optional<QByteArray> json = readSmallFile(tag, largestManifest, &dateAdded);
                    const std::optional<OllamaManifest> manifest = json ? parseOllamaManifest(*json) : std::nullopt;
                    if (!manifest)
                        return;
                    // The model first: reading its config (when its name needs the quantisation) measures it.
                    ParsedModel parsed = modelOf(nameSpace, model, tag, *manifest, blobs);
                    qint64 bytes = 0;
                    QList<SharedBlob> present;
                    for (const QByteArray& hex : manifest->digests) {
                        // Zero is a valid size and -1 means absent: blobs of 500 and 4000 bytes
                        // plus a missing one give 4500 and two shared blobs.
                        if (const qint64 size = blobs.size(hex); size >= 0) {
                            bytes = saturatingAdd(bytes, size);
                            present.append(SharedBlob{hex, size});
                        }
                    }
                    ModelEntry entry{std::move(parsed), bytes, dateAdded, false, present};
                    scan.entries.append(std::move(entry));
                });
            });
        });
    });
    sortByName(scan.entries);
    return scan;
}
