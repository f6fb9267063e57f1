#include "download/DownloadJournal.h"

#include "catalogue/HubCacheLayout.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>

namespace {

constexpr int formatVersion = 1;
const QString suffix = QStringLiteral(".json");
const QString lmStudioName = QStringLiteral("lmStudio");
const QString hubCacheName = QStringLiteral("hubCache");

QString stateFilePath(const QString& repoID)
{
    // Percent-encoding every "/" makes the id one plain file name.
    return downloadStateFolder() + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(repoID)) + suffix;
}

QJsonObject encode(const SavedDownload& saved)
{
    QJsonArray files;
    for (const DownloadFile& file : saved.files) {
        QJsonObject entry{{QStringLiteral("name"), file.filename}, {QStringLiteral("bytes"), file.transferredBytes}};
        if (file.blobHash)
            entry.insert(QStringLiteral("blob"), *file.blobHash);
        files.append(entry);
    }
    QJsonObject object{{QStringLiteral("version"), formatVersion},
                       {QStringLiteral("repoID"), saved.repoID},
                       {QStringLiteral("sha"), saved.sha},
                       {QStringLiteral("files"), files},
                       {QStringLiteral("currentIndex"), saved.currentIndex},
                       {QStringLiteral("totalBytes"), saved.totalBytes}};
    if (saved.selection.files)
        object.insert(QStringLiteral("chosen"), QJsonArray::fromStringList(*saved.selection.files));
    if (saved.selection.destination == DownloadDestination::lmStudio)
        object.insert(QStringLiteral("destination"), lmStudioName);
    if (saved.partialBlob) {
        QJsonObject partial{{QStringLiteral("blob"), *saved.partialBlob},
                            {QStringLiteral("validator"), QString::fromLatin1(saved.validator)}};
        if (saved.fileSize)
            partial.insert(QStringLiteral("fileSize"), *saved.fileSize);
        object.insert(QStringLiteral("partial"), partial);
    }
    return object;
}

std::optional<qint64> count(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 number = value.toInteger(-1);
    return number >= 0 ? std::optional<qint64>(number) : std::nullopt;
}

// The record of a state file, or nothing when it is not one this version wrote or names anything
// that could not safely become a path.
std::optional<SavedDownload> decode(const QJsonObject& object)
{
    if (object.value(QStringLiteral("version")).toInt() != formatVersion)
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
        if (entry.contains(QStringLiteral("blob"))) {
            file.blobHash = entry.value(QStringLiteral("blob")).toString();
            if (!isPlainPathSegment(*file.blobHash))
                return std::nullopt;
        }
        saved.files.append(file);
    }
    const std::optional<qint64> index = count(object.value(QStringLiteral("currentIndex")));
    const std::optional<qint64> total = count(object.value(QStringLiteral("totalBytes")));
    if (saved.files.isEmpty() || !index || *index > saved.files.size() || !total)
        return std::nullopt;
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
    saved.currentIndex = int(*index);
    saved.totalBytes = *total;
    if (object.contains(QStringLiteral("partial"))) {
        const QJsonObject partial = object.value(QStringLiteral("partial")).toObject();
        saved.partialBlob = partial.value(QStringLiteral("blob")).toString();
        if (!isPlainPathSegment(*saved.partialBlob))
            return std::nullopt;
        saved.validator = partial.value(QStringLiteral("validator")).toString().toLatin1();
        saved.fileSize = count(partial.value(QStringLiteral("fileSize")));
    }
    return saved;
}

}   // namespace

QString downloadStateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/larkspan/downloads");
}

bool saveDownloadState(const SavedDownload& saved)
{
    if (!isSafeRepoID(saved.repoID) || !QDir().mkpath(downloadStateFolder()))
        return false;
    QSaveFile file(stateFilePath(saved.repoID));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(encode(saved)).toJson(QJsonDocument::Compact));
    return file.commit();
}

void removeDownloadState(const QString& repoID)
{
    if (isSafeRepoID(repoID))
        QFile::remove(stateFilePath(repoID));
}

QList<SavedDownload> loadDownloadStates()
{
    QList<SavedDownload> loaded;
    QDir folder(downloadStateFolder());
    const QStringList names = folder.entryList({QStringLiteral("*") + suffix}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        std::optional<SavedDownload> saved;
        if (file.size() < 16 * 1024 * 1024 && file.open(QIODevice::ReadOnly))
            saved = decode(QJsonDocument::fromJson(file.readAll()).object());
        // A file under another repository's name would make two records of one download.
        if (!saved || stateFilePath(saved->repoID) != file.fileName()) {
            file.close();
            folder.remove(name);
            continue;
        }
        loaded.append(*saved);
    }
    return loaded;
}
