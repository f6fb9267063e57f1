#include "download/DownloadJournal.h"

#include "catalogue/HubCacheLayout.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>

namespace {

// 1: one file at a time (currentIndex, one "partial"); 2: several files at once, each begun file in
// "partials", with its ranges.
constexpr int formatVersion = 2;
constexpr int firstFormatVersion = 1;
const QString suffix = QStringLiteral(".json");
const QString lmStudioName = QStringLiteral("lmStudio");
const QString hubCacheName = QStringLiteral("hubCache");

// Where versions before the hashed names kept the state file of repoID: read once, then moved.
QString olderStateFilePath(const QString& repoID)
{
    return downloadStateFolder() + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(repoID)) + suffix;
}

QJsonObject encode(const SavedDownload& saved)
{
    QJsonArray files;
    for (const DownloadFile& file : saved.files) {
        QJsonObject entry{{QStringLiteral("name"), file.filename}, {QStringLiteral("bytes"), file.transferredBytes}};
        if (file.blobHash)
            entry.insert(QStringLiteral("blob"), *file.blobHash);
        if (file.listedSize)
            entry.insert(QStringLiteral("size"), *file.listedSize);
        files.append(entry);
    }
    QJsonObject object{{QStringLiteral("version"), formatVersion},
                       {QStringLiteral("repoID"), saved.repoID},
                       {QStringLiteral("sha"), saved.sha},
                       {QStringLiteral("files"), files},
                       {QStringLiteral("totalBytes"), saved.totalBytes}};
    if (saved.selection.files)
        object.insert(QStringLiteral("chosen"), QJsonArray::fromStringList(*saved.selection.files));
    if (saved.selection.destination == DownloadDestination::lmStudio)
        object.insert(QStringLiteral("destination"), lmStudioName);
    QJsonArray partials;
    for (const SavedPartial& partial : saved.partials) {
        QJsonObject entry{{QStringLiteral("file"), partial.fileIndex},
                          {QStringLiteral("blob"), partial.blob},
                          {QStringLiteral("validator"), QString::fromLatin1(partial.validator)}};
        if (partial.fileSize)
            entry.insert(QStringLiteral("fileSize"), *partial.fileSize);
        if (!partial.ranges.isEmpty()) {
            QJsonArray ranges;
            for (const ByteRange& range : partial.ranges)
                ranges.append(QJsonArray{range.start, range.end, range.next});
            entry.insert(QStringLiteral("ranges"), ranges);
        }
        partials.append(entry);
    }
    if (!partials.isEmpty())
        object.insert(QStringLiteral("partials"), partials);
    return object;
}

std::optional<qint64> count(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 number = value.toInteger(-1);
    return number >= 0 ? std::optional<qint64>(number) : std::nullopt;
}

// Adds the partial entry of file index to saved, with the checks both formats share: a file of the
// list, not placed, begun once, with safe names and ranges that tile it. False when any fails.
bool addPartial(SavedDownload& saved, const QJsonObject& entry, std::optional<qint64> index);

// A partial's entry, or nothing when its names are unsafe or its ranges do not tile the file in order.
std::optional<SavedPartial> decodePartial(const QJsonObject& entry, int fileIndex)
{
    SavedPartial partial{fileIndex,
                         entry.value(QStringLiteral("blob")).toString(),
                         entry.value(QStringLiteral("validator")).toString().toLatin1(),
                         count(entry.value(QStringLiteral("fileSize"))),
                         {}};
    if (!isPlainPathSegment(partial.blob))
        return std::nullopt;
    qint64 covered = 0;
    for (const QJsonValue& value : entry.value(QStringLiteral("ranges")).toArray()) {
        const QJsonArray numbers = value.toArray();
        const std::optional<qint64> start = count(numbers.at(0));
        const std::optional<qint64> end = count(numbers.at(1));
        const std::optional<qint64> next = count(numbers.at(2));
        if (numbers.size() != 3 || !start || !end || !next || *start != covered || *end <= *start || *next < *start ||
            *next > *end)
            return std::nullopt;
        partial.ranges.append(ByteRange{*start, *end, *next});
        covered = *end;
    }
    if (!partial.ranges.isEmpty() && (!partial.fileSize || covered != *partial.fileSize))
        return std::nullopt;
    return partial;
}

// The record of a state file, or nothing when it is not one this version (or the first) wrote or
// names anything that could not safely become a path.
std::optional<SavedDownload> decode(const QJsonObject& object)
{
    const int version = object.value(QStringLiteral("version")).toInt();
    if (version != formatVersion && version != firstFormatVersion)
        return std::nullopt;
    SavedDownload saved;
    saved.repoID = object.value(QStringLiteral("repoID")).toString();
    saved.sha = object.value(QStringLiteral("sha")).toString();
    if (!isSafeRepoID(saved.repoID) || !isPlainPathSegment(saved.sha))
        return std::nullopt;
    for (const QJsonValue& value : object.value(QStringLiteral("files")).toArray()) {
        const QJsonObject entry = value.toObject();
        DownloadFile file{entry.value(QStringLiteral("name")).toString(),
                          count(entry.value(QStringLiteral("bytes"))).value_or(-1), std::nullopt};
        if (!isSafeRepoFilePath(file.filename) || file.transferredBytes < 0)
            return std::nullopt;
        if (entry.contains(QStringLiteral("size")))
            file.listedSize = count(entry.value(QStringLiteral("size")));
        if (entry.contains(QStringLiteral("blob"))) {
            file.blobHash = entry.value(QStringLiteral("blob")).toString();
            if (!isPlainPathSegment(*file.blobHash))
                return std::nullopt;
        }
        saved.files.append(file);
    }
    const std::optional<qint64> total = count(object.value(QStringLiteral("totalBytes")));
    if (saved.files.isEmpty() || !total)
        return std::nullopt;
    saved.totalBytes = *total;
    if (object.contains(QStringLiteral("chosen"))) {
        QStringList chosen;
        for (const QJsonValue& value : object.value(QStringLiteral("chosen")).toArray()) {
            if (!value.isString() || !isSafeRepoFilePath(value.toString()))
                return std::nullopt;
            chosen.append(value.toString());
        }
        saved.selection.files = chosen;
    }
    if (object.contains(QStringLiteral("destination"))) {
        const QString destination = object.value(QStringLiteral("destination")).toString();
        if (destination == lmStudioName)
            saved.selection.destination = DownloadDestination::lmStudio;
        else if (destination != hubCacheName)
            return std::nullopt;
    }
    if (version == firstFormatVersion) {
        // One file at a time: the files before the position are placed, and the one partial is the
        // position's file.
        const std::optional<qint64> index = count(object.value(QStringLiteral("currentIndex")));
        if (!index || *index > saved.files.size())
            return std::nullopt;
        if (object.contains(QStringLiteral("partial")) && *index < saved.files.size()) {
            const QJsonObject entry = object.value(QStringLiteral("partial")).toObject();
            if (entry.contains(QStringLiteral("ranges")) || !addPartial(saved, entry, index))
                return std::nullopt;
        }
        return saved;
    }
    for (const QJsonValue& value : object.value(QStringLiteral("partials")).toArray()) {
        const QJsonObject entry = value.toObject();
        if (!addPartial(saved, entry, count(entry.value(QStringLiteral("file")))))
            return std::nullopt;
    }
    return saved;
}

bool addPartial(SavedDownload& saved, const QJsonObject& entry, std::optional<qint64> index)
{
    if (!index || *index >= saved.files.size() || saved.files[int(*index)].blobHash)
        return false;
    for (const SavedPartial& other : std::as_const(saved.partials)) {
        if (other.fileIndex == int(*index))
            return false;
    }
    const auto partial = decodePartial(entry, int(*index));
    if (!partial)
        return false;
    saved.partials.append(*partial);
    return true;
}

std::optional<SavedDownload> readStateFile(const QString& path)
{
    QFile file(path);
    if (file.size() >= 16 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(QJsonDocument::fromJson(file.readAll()).object());
}

}   // namespace

QString downloadStateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/larkspan/downloads");
}

QString downloadStateFilePath(const QString& repoID)
{
    const QByteArray hash = QCryptographicHash::hash(repoID.toUtf8(), QCryptographicHash::Sha256).toHex().left(40);
    return downloadStateFolder() + QLatin1Char('/') + QString::fromLatin1(hash) + suffix;
}

bool saveDownloadState(const SavedDownload& saved)
{
    if (!isSafeRepoID(saved.repoID) || !QDir().mkpath(downloadStateFolder()))
        return false;
    QSaveFile file(downloadStateFilePath(saved.repoID));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(encode(saved)).toJson(QJsonDocument::Compact));
    return file.commit();
}

void removeDownloadState(const QString& repoID)
{
    if (isSafeRepoID(repoID))
        QFile::remove(downloadStateFilePath(repoID));
}

QList<SavedDownload> loadDownloadStates()
{
    QList<SavedDownload> loaded;
    QDir folder(downloadStateFolder());
    // Hidden names too: older versions named a file after an id that may begin with ".".
    const QStringList names =
        folder.entryList({QStringLiteral("*") + suffix}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        std::optional<SavedDownload> saved = readStateFile(path);
        if (saved && downloadStateFilePath(saved->repoID) == path) {
            loaded.append(*saved);
            continue;
        }
        // A file under another repository's name would make two records of one download. An older
        // version's file moves to its hashed name, unless one is there already, and counts only when it
        // reads back the same from there.
        folder.remove(name);
        if (!saved || olderStateFilePath(saved->repoID) != path)
            continue;
        const QString moved = downloadStateFilePath(saved->repoID);
        if (QFileInfo::exists(moved) || !saveDownloadState(*saved))
            continue;
        if (readStateFile(moved) == saved)
            loaded.append(*saved);
        else
            QFile::remove(moved);
    }
    return loaded;
}
