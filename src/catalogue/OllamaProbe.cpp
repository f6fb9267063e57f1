/*
 * Asks an Ollama server on this machine for its loaded models and reduces the JSON answer to a set
 * of lower-cased names. The host is checked first, then the GET runs under a time limit and its
 * body goes to the parser. A failure at one of these steps gives the same empty set as a server
 * with nothing loaded.
 */
#include "catalogue/OllamaProbe.h"

#include "catalogue/LoopbackHttp.h"
#include "catalogue/TextRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>

namespace {

constexpr auto probeWait = std::chrono::milliseconds(500);
constexpr auto requestTimeout = std::chrono::milliseconds(400);
// The list of loaded models is a few kilobytes; anything far larger is not the server we know.
constexpr qsizetype largestBody = 1024 * 1024;

}   // namespace

QSet<QString> loadedNamesFromProcessList(const QByteArray& body)
{
    QSet<QString> names;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return names;
    const QJsonArray models = document.object().value(QLatin1String("models")).toArray();
    for (const QJsonValue& value : models) {
        const QJsonObject model = value.toObject();
        // Both fields go into one set, so equal values collapse: "Llama3:latest" in both leaves
        // the single entry "llama3:latest".
        for (const char* field : {"name", "model"}) {
            const QJsonValue name = model.value(QLatin1String(field));
            if (name.isString() && !name.toString().isEmpty())
                names.insert(lowercased(name.toString()));
        }
    }
    return names;
}

QSet<QString> fetchOllamaLoadedModels()
{
    return fetchOllamaLoadedModelsFrom(OllamaHost::fromEnvironment());
}

QSet<QString> fetchOllamaLoadedModelsFrom(const OllamaHost& server)
{
    const std::optional<LoopbackAddress> address = server.loopback();
    if (!address || server.scheme != QLatin1String("http"))
        return {};
    return askWithin(probeWait, [address = *address](ProbeClock::time_point giveUp) {
        // The earlier limit wins: work that begins 150 ms before giveUp gets 150 ms for its
        // request, not 400.
        const auto deadline = std::min(ProbeClock::now() + requestTimeout, giveUp);
        const std::optional<QByteArray> body = loopbackGet(address, "/api/ps", deadline, largestBody);
        return body ? loadedNamesFromProcessList(*body) : QSet<QString>();
    });
}
