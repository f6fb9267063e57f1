#include "catalogue/LoadedModelProbe.h"

#include "catalogue/LoadedModelMatch.h"
#include "catalogue/LoopbackHttp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>

namespace {

using Clock = ProbeClock;

constexpr auto probeWait = std::chrono::milliseconds(500);
constexpr auto requestTimeout = std::chrono::milliseconds(400);
constexpr quint16 serverPort = 1234;
// A model list is a few kilobytes; anything far larger is not the server we know.
constexpr qsizetype largestBody = 1024 * 1024;

// The array under key when the body is an object whose key is an array of objects.
std::optional<QJsonArray> modelArray(const QByteArray& body, QLatin1String key)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue data = document.object().value(key);
    if (!data.isArray())
        return std::nullopt;
    const QJsonArray models = data.toArray();
    for (const QJsonValue& model : models) {
        if (!model.isObject())
            return std::nullopt;
    }
    return models;
}

QString stringField(const QJsonObject& object, QLatin1String key)
{
    return object.value(key).toString();
}

void insertKey(QSet<QString>& keys, const QString& publisher, const QString& id)
{
    if (QString key = loadedEntryKey(publisher, id); !key.isEmpty())
        keys.insert(std::move(key));
}

// The keys of the loaded models in a /api/v1/models body (every model with its "key" and its
// "loaded_instances"); none when the body is not of that shape.
std::optional<QSet<QString>> loadedKeysFromInstanceList(const QByteArray& body)
{
    const std::optional<QJsonArray> models = modelArray(body, QLatin1String("models"));
    if (!models)
        return std::nullopt;
    QSet<QString> keys;
    for (const QJsonValue& value : *models) {
        const QJsonObject model = value.toObject();
        const QJsonValue key = model.value(QLatin1String("key"));
        const QJsonValue instances = model.value(QLatin1String("loaded_instances"));
        if (!key.isString() || !instances.isArray())
            return std::nullopt;
        if (!instances.toArray().isEmpty())
            insertKey(keys, stringField(model, QLatin1String("publisher")), key.toString());
    }
    return keys;
}

// The keys of the loaded models in a /api/v0/models body (every model with its "state"); none when
// the body is not of that shape.
std::optional<QSet<QString>> loadedKeysFromStateList(const QByteArray& body)
{
    const std::optional<QJsonArray> models = modelArray(body, QLatin1String("data"));
    if (!models)
        return std::nullopt;
    QSet<QString> keys;
    for (const QJsonValue& value : *models) {
        const QJsonObject model = value.toObject();
        const QJsonValue state = model.value(QLatin1String("state"));
        if (!state.isString())
            return std::nullopt;
        const QJsonValue id = model.value(QLatin1String("id"));
        if (state.toString() == QLatin1String("loaded") && id.isString())
            insertKey(keys, stringField(model, QLatin1String("publisher")), id.toString());
    }
    return keys;
}

// The keys in a /v1/models body. That list tells loaded models from downloaded ones only on servers
// without just-in-time loading, which name a model by its folder ("publisher/Repo-Folder", or the
// path of a file in it); with just-in-time loading on, it lists every downloaded model by a bare id.
// So only ids that name their publisher count.
QSet<QString> loadedKeysFromModelList(const QByteArray& body)
{
    QSet<QString> keys;
    if (const std::optional<QJsonArray> models = modelArray(body, QLatin1String("data"))) {
        for (const QJsonValue& value : *models) {
            const QJsonValue id = value.toObject().value(QLatin1String("id"));
            if (id.isString() && id.toString().contains(QLatin1Char('/')))
                insertKey(keys, QString(), id.toString());
        }
    }
    return keys;
}

QSet<QString> askServer(quint16 port, Clock::time_point giveUp)
{
    // Newest interface first; each older one only when the server does not answer the newer one in
    // its shape (an older server answers 404). All share the one deadline.
    const auto requestDeadline = [giveUp] { return std::min(Clock::now() + requestTimeout, giveUp); };
    const std::optional<QByteArray> instances =
        loopbackGet(LoopbackAddress{port}, "/api/v1/models", requestDeadline(), largestBody);
    if (!instances)
        return {};   // nothing listening, or no answer in time: another question would fare no better
    if (std::optional<QSet<QString>> loaded = loadedKeysFromInstanceList(*instances))
        return *loaded;
    const std::optional<QByteArray> states =
        loopbackGet(LoopbackAddress{port}, "/api/v0/models", requestDeadline(), largestBody);
    if (!states)
        return {};
    if (std::optional<QSet<QString>> loaded = loadedKeysFromStateList(*states))
        return *loaded;
    const std::optional<QByteArray> models =
        loopbackGet(LoopbackAddress{port}, "/v1/models", requestDeadline(), largestBody);
    return models ? loadedKeysFromModelList(*models) : QSet<QString>();
}

}   // namespace

QSet<QString> fetchLoadedModelIDs()
{
    return fetchLoadedModelIDsFrom(serverPort);
}

QSet<QString> fetchLoadedModelIDsFrom(quint16 port)
{
    return askWithin(probeWait, [port](ProbeClock::time_point giveUp) { return askServer(port, giveUp); });
}
