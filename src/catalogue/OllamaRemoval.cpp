#include "catalogue/OllamaRemoval.h"

#include "http/HttpConnectionPool.h"
#include "http/HttpFetch.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

constexpr int removalTimeoutMs = 5000;
// Ollama's answers are a line of JSON; more is not read.
constexpr qint64 largestAnswer = 64 * 1024;

}   // namespace

OllamaRemoval::OllamaRemoval(const QString& key, const OllamaHost& server, QObject* parent)
    : QObject(parent), connections(new HttpConnectionPool(this))
{
    if (!server.loopback()) {
        QTimer::singleShot(0, this, [this] { report(Outcome::notReachable, {}); });
        return;
    }
    HttpPolicy policy;
    policy.redirects = HttpPolicy::Redirects::none;
    policy.fields = {{"Content-Type", "application/json"}};
    policy.largestBody = largestAnswer;
    policy.idleMs = 0;
    policy.wholeMs = removalTimeoutMs;
    request = new HttpFetch(*connections, policy, this);
    connect(request, &HttpFetch::finished, this, &OllamaRemoval::onAnswer);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("model"), key}}).toJson(QJsonDocument::Compact);
    request->send(server.url(QStringLiteral("/api/delete")), "DELETE", body);
}

void OllamaRemoval::onAnswer(const HttpResult& result)
{
    if (result.error) {
        const HttpError::Kind kind = result.error->kind;
        // Something answered, but not as Ollama does.
        if (kind == HttpError::Kind::tooLarge || kind == HttpError::Kind::protocol || kind == HttpError::Kind::framing)
            report(Outcome::refused, {});
        else
            report(Outcome::notReachable, {});
        return;
    }
    if (result.status() == 200) {
        report(Outcome::removed, {});
        return;
    }
    const QJsonValue error = QJsonDocument::fromJson(result.body).object().value(QLatin1String("error"));
    report(Outcome::refused, error.isString() ? error.toString() : QString());
}

void OllamaRemoval::cancel()
{
    done = true;
    if (request)
        request->stop();
    deleteLater();
}

void OllamaRemoval::report(Outcome outcome, const QString& message)
{
    if (done)
        return;
    done = true;
    Q_EMIT finished(outcome, message);
    deleteLater();
}
