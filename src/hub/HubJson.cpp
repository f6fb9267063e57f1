#include "hub/HubJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

// Walks one JSON object, collecting the first failure with the path that led to it.
class FieldReader {
public:
    // place is the path of this object within the document, and is empty for the outermost one.
    FieldReader(const QJsonObject& source, QString place) : object(source), path(std::move(place)) {}

    // The message doubles as the failure flag, so a nested decoder that fails must leave a text
    // that isn't empty.
    bool failed() const { return !failure.isEmpty(); }
    const QString& error() const { return failure; }

    // A failure still returns a string, normally an empty one. The caller can't tell it from a
    // real empty value except through failed() or finish.
    QString requiredString(const QString& key)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            fail(key, QStringLiteral("required value is missing"));
        else if (!value.isString())
            fail(key, QStringLiteral("expected a string"));
        return value.toString();
    }

    // Missing and null both count as absent without a failure. A value of the wrong type also
    // returns nothing, but is noted as a failure, so the two cases part in finish.
    std::optional<QString> optionalString(const QString& key)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            fail(key, QStringLiteral("expected a string"));
            return std::nullopt;
        }
        return value.toString();
    }

    std::optional<qint64> optionalInteger(const QString& key)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        // toInteger answers its default for anything that is not a whole number within qint64, so
        // two different defaults tell a real value from a refusal.
        const qint64 first = value.toInteger(0);
        // For 1.5 the two calls answer 0 and 1, so it is refused; a real 0 answers 0 both times
        // and passes. isDouble is true for every JSON number and rules out strings and booleans.
        if (!value.isDouble() || (first == 0 && value.toInteger(1) != 0)) {
            fail(key, QStringLiteral("expected a whole number within 64 bits"));
            return std::nullopt;
        }
        return first;
    }

    // A size in bytes: a whole number within 64 bits that is not negative.
    std::optional<qint64> optionalByteCount(const QString& key)
    {
        // No count here means absent or already noted as a failure; either way there is nothing to
        // add.
        const std::optional<qint64> count = optionalInteger(key);
        if (count && *count < 0) {
            fail(key, QStringLiteral("expected a byte count of at least 0"));
            return std::nullopt;
        }
        return count;
    }

    qint64 requiredByteCount(const QString& key)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull()) {
            fail(key, QStringLiteral("required value is missing"));
            return 0;
        }
        // Absence was handled above, so the 0 stands in just for a value that has been noted as a
        // failure.
        return optionalByteCount(key).value_or(0);
    }

    std::optional<QStringList> optionalStringList(const QString& key)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isArray()) {
            fail(key, QStringLiteral("expected an array"));
            return std::nullopt;
        }
        QStringList list;
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (!array.at(i).isString()) {
                // The index becomes part of the key, and fail puts the object's path in front: a
                // bad third tag of the fourth search result reads "[3].tags[2]: expected a
                // string".
                fail(QStringLiteral("%1[%2]").arg(key).arg(i), QStringLiteral("expected a string"));
                return std::nullopt;
            }
            list.append(array.at(i).toString());
        }
        return list;
    }

    // A list of records decoded by decode; one bad element fails the list.
    template <typename T>
    std::optional<QList<T>>
    optionalList(const QString& key,
                 const std::function<std::optional<T>(const QJsonValue&, const QString&, QString*)>& decode)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isArray()) {
            fail(key, QStringLiteral("expected an array"));
            return std::nullopt;
        }
        QList<T> list;
        const QJsonArray array = value.toArray();
        list.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            // The element gets its full path and writes straight into failure, past the
            // first-failure check in fail. A caller must therefore test failed() before reading a
            // list, or an earlier message could be overwritten. A missing hash in the fifth file
            // reads "siblings[4].lfs.sha256: required value is missing".
            std::optional<T> element =
                decode(array.at(i), QStringLiteral("%1[%2]").arg(qualified(key)).arg(i), &failure);
            if (!element)
                return std::nullopt;
            list.append(std::move(*element));
        }
        return list;
    }

    // A list that must be there (an empty one is fine).
    template <typename T>
    QList<T> requiredList(const QString& key,
                          const std::function<std::optional<T>(const QJsonValue&, const QString&, QString*)>& decode)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull()) {
            fail(key, QStringLiteral("required value is missing"));
            return {};
        }
        // The empty list given in place of nothing always comes with a noted failure, so it can't
        // pass for a repository without files once finish has run.
        return optionalList<T>(key, decode).value_or(QList<T>());
    }

    // A nested record decoded by decode; absent when missing or null.
    template <typename T>
    std::optional<T>
    optionalRecord(const QString& key,
                   const std::function<std::optional<T>(const QJsonValue&, const QString&, QString*)>& decode)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        // As with lists, the nested decoder writes its message directly into failure. An empty
        // result with no message means the record was absent.
        return decode(value, qualified(key), &failure);
    }

private:
    QString qualified(const QString& key) const { return path.isEmpty() ? key : path + QLatin1Char('.') + key; }

    void fail(const QString& key, const QString& reason)
    {
        // Later failures are ignored, so the message names the first bad field in the order the
        // decoder reads them, not the order in the JSON text.
        if (failure.isEmpty())
            failure = qualified(key) + QStringLiteral(": ") + reason;
    }

    QJsonObject object;
    QString path;
    QString failure;
};

// At the outermost level there is no path, so the reason stands alone without a leading colon.
QString placed(const QString& path, const QString& reason)
{
    return path.isEmpty() ? reason : path + QStringLiteral(": ") + reason;
}

// Needed before a FieldReader is built: toObject gives an empty object for any other type, which
// would then be reported as missing fields, or accepted where all fields are optional.
bool requireObject(const QJsonValue& value, const QString& path, QString* error)
{
    if (value.isObject())
        return true;
    if (error)
        *error = placed(path, QStringLiteral("expected an object"));
    return false;
}

// The one place where placeholders are kept from escaping: a record comes out only if no read
// failed. error may be null when the caller doesn't want the message.
template <typename T> std::optional<T> finish(const FieldReader& reader, T record, QString* error)
{
    if (reader.failed()) {
        if (error)
            *error = reader.error();
        return std::nullopt;
    }
    return record;
}

std::optional<HFModelDetail::Sibling> decodeSibling(const QJsonValue& value, const QString& path, QString* error)
{
    if (!requireObject(value, path, error))
        return std::nullopt;
    FieldReader reader(value.toObject(), path);
    HFModelDetail::Sibling sibling{reader.requiredString(QStringLiteral("rfilename"))};
    return finish(reader, std::move(sibling), error);
}

// Both fields are required, so an LFS entry is either complete or fails the file that holds it,
// and with it the whole list.
std::optional<HFRepoFiles::LfsInfo> decodeLfsInfo(const QJsonValue& value, const QString& path, QString* error)
{
    if (!requireObject(value, path, error))
        return std::nullopt;
    FieldReader reader(value.toObject(), path);
    HFRepoFiles::LfsInfo lfs;
    lfs.sha256 = reader.requiredString(QStringLiteral("sha256"));
    lfs.size = reader.requiredByteCount(QStringLiteral("size"));
    return finish(reader, std::move(lfs), error);
}

std::optional<HFRepoFiles::File> decodeRepoFile(const QJsonValue& value, const QString& path, QString* error)
{
    if (!requireObject(value, path, error))
        return std::nullopt;
    FieldReader reader(value.toObject(), path);
    HFRepoFiles::File file;
    file.rfilename = reader.requiredString(QStringLiteral("rfilename"));
    file.size = reader.optionalByteCount(QStringLiteral("size"));
    file.blobId = reader.optionalString(QStringLiteral("blobId"));
    // Skipped after a failure, so that an error inside the LFS record can't replace the earlier
    // message.
    if (!reader.failed())
        file.lfs = reader.optionalRecord<HFRepoFiles::LfsInfo>(QStringLiteral("lfs"), decodeLfsInfo);
    return finish(reader, std::move(file), error);
}

std::optional<HFRepoFiles::LfsInfo> decodeTreeLfs(const QJsonValue& value, const QString& path, QString* error)
{
    if (!requireObject(value, path, error))
        return std::nullopt;
    FieldReader reader(value.toObject(), path);
    HFRepoFiles::LfsInfo lfs;
    lfs.sha256 = reader.requiredString(QStringLiteral("oid"));
    lfs.size = reader.requiredByteCount(QStringLiteral("size"));
    return finish(reader, std::move(lfs), error);
}

// One entry of a tree listing: a file, or (in a recursive listing) a folder, which is left out.
std::optional<std::optional<HFRepoFiles::File>> decodeTreeEntry(const QJsonValue& value, const QString& path,
                                                                QString* error)
{
    if (!requireObject(value, path, error))
        return std::nullopt;
    FieldReader reader(value.toObject(), path);
    const QString type = reader.requiredString(QStringLiteral("type"));
    HFRepoFiles::File file;
    file.rfilename = reader.requiredString(QStringLiteral("path"));
    file.size = reader.optionalByteCount(QStringLiteral("size"));
    file.blobId = reader.optionalString(QStringLiteral("oid"));
    if (!reader.failed())
        file.lfs = reader.optionalRecord<HFRepoFiles::LfsInfo>(QStringLiteral("lfs"), decodeTreeLfs);
    if (reader.failed()) {
        if (error)
            *error = reader.error();
        return std::nullopt;
    }
    if (type != QLatin1String("file"))
        return std::optional<HFRepoFiles::File>();
    return std::optional<HFRepoFiles::File>(std::move(file));
}

std::optional<HFModelSummary> decodeSummaryAt(const QJsonValue& value, const QString& path, QString* error)
{
    if (!requireObject(value, path, error))
        return std::nullopt;
    FieldReader reader(value.toObject(), path);
    HFModelSummary summary;
    summary.id = reader.requiredString(QStringLiteral("id"));
    summary.downloads = reader.optionalInteger(QStringLiteral("downloads"));
    summary.likes = reader.optionalInteger(QStringLiteral("likes"));
    summary.libraryName = reader.optionalString(QStringLiteral("library_name"));
    summary.pipelineTag = reader.optionalString(QStringLiteral("pipeline_tag"));
    summary.tags = reader.optionalStringList(QStringLiteral("tags"));
    summary.usedStorage = reader.optionalByteCount(QStringLiteral("usedStorage"));
    return finish(reader, std::move(summary), error);
}

}   // namespace

std::optional<HFModelSummary> decodeModelSummary(const QJsonValue& value, QString* error)
{
    return decodeSummaryAt(value, {}, error);
}

std::optional<QList<HFModelSummary>> decodeModelSummaries(const QJsonValue& value, QString* error)
{
    if (!value.isArray()) {
        if (error)
            *error = QStringLiteral("expected an array");
        return std::nullopt;
    }
    QList<HFModelSummary> summaries;
    const QJsonArray array = value.toArray();
    summaries.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        // One bad result fails the whole search answer; the results decoded before it are dropped.
        std::optional<HFModelSummary> summary = decodeSummaryAt(array.at(i), QStringLiteral("[%1]").arg(i), error);
        if (!summary)
            return std::nullopt;
        summaries.append(std::move(*summary));
    }
    return summaries;
}

std::optional<HFModelDetail> decodeModelDetail(const QJsonValue& value, QString* error)
{
    if (!requireObject(value, {}, error))
        return std::nullopt;
    FieldReader reader(value.toObject(), {});
    HFModelDetail detail;
    detail.sha = reader.optionalString(QStringLiteral("sha"));
    detail.usedStorage = reader.optionalInteger(QStringLiteral("usedStorage"));
    // The list would write its own error over one from the fields above, so it is read only while
    // there is none.
    if (!reader.failed())
        detail.siblings = reader.optionalList<HFModelDetail::Sibling>(QStringLiteral("siblings"), decodeSibling);
    return finish(reader, std::move(detail), error);
}

std::optional<HFRepoFiles> decodeRepoFiles(const QJsonValue& value, QString* error)
{
    if (!requireObject(value, {}, error))
        return std::nullopt;
    FieldReader reader(value.toObject(), {});
    HFRepoFiles files;
    files.sha = reader.optionalString(QStringLiteral("sha"));
    // Unlike in decodeModelDetail, the list is required here: a missing or null one is an error,
    // while an empty one is accepted.
    if (!reader.failed())
        files.siblings = reader.requiredList<HFRepoFiles::File>(QStringLiteral("siblings"), decodeRepoFile);
    return finish(reader, std::move(files), error);
}

std::optional<QList<HFRepoFiles::File>> decodeRepoTree(const QJsonValue& value, QString* error)
{
    if (!value.isArray()) {
        if (error)
            *error = QStringLiteral("expected an array");
        return std::nullopt;
    }
    QList<HFRepoFiles::File> files;
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        std::optional<std::optional<HFRepoFiles::File>> entry =
            decodeTreeEntry(array.at(i), QStringLiteral("[%1]").arg(i), error);
        if (!entry)
            return std::nullopt;
        if (*entry)
            files.append(std::move(**entry));
    }
    return files;
}

// Both fields are optional, so an empty object decodes to an owner with neither of them set.
std::optional<HFOwner> decodeOwner(const QJsonValue& value, QString* error)
{
    if (!requireObject(value, {}, error))
        return std::nullopt;
    FieldReader reader(value.toObject(), {});
    HFOwner owner;
    owner.avatarUrl = reader.optionalString(QStringLiteral("avatarUrl"));
    owner.fullname = reader.optionalString(QStringLiteral("fullname"));
    return finish(reader, std::move(owner), error);
}

std::optional<QJsonValue> parseJsonBody(const QByteArray& body, QString* error)
{
    QJsonParseError parseError;
    // Syntax alone is checked here. The error gives a byte offset into the body, whereas the
    // decoders above report field paths.
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return std::nullopt;
    }
    // A parsed document holds an array or an object at its top. Either is passed on, and the
    // decoder that follows decides which one it accepts.
    if (document.isArray())
        return QJsonValue(document.array());
    return QJsonValue(document.object());
}
