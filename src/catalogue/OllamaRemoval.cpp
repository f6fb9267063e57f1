/*
 * Sends one DELETE for a model, translates the HTTP status into an Outcome and signals it. The
 * constructor starts either the request or, for a server elsewhere, a zero timer, and both paths
 * end in report(). The done flag is shared by report() and cancel(): whichever sets it first
 * silences what follows.
 */
#include "catalogue/OllamaRemoval.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

constexpr int removalTimeoutMs = 5000;
// Ollama's answers are a line of JSON; more is not read.
constexpr qint64 largestAnswer = 64 * 1024;

}   // namespace

OllamaRemoval::OllamaRemoval(const QString& key, const OllamaHost& server, QObject* parent)
    : QObject(parent), network(new QNetworkAccessManager(this))
{
    if (!server.loopback()) {
        // Waiting for the event loop lets the caller connect to finished before it is emitted.
        QTimer::singleShot(0, this, [this] { report(Outcome::notReachable, {}); });
        return;
    }
    QNetworkRequest request(server.url(QStringLiteral("/api/delete")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(removalTimeoutMs);
    // The server is this machine's: no proxy stands between.
    network->setProxy(QNetworkProxy::NoProxy);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("model"), key}}).toJson(QJsonDocument::Compact);
    reply = network->sendCustomRequest(request, QByteArrayLiteral("DELETE"), body);
    connect(reply, &QNetworkReply::finished, this, [this] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Without an HTTP response the attribute is an invalid QVariant, which toInt() turns into
        // 0.
        if (status == 0) {
            report(Outcome::notReachable, {});
            return;
        }
        if (status == 200) {
            report(Outcome::removed, {});
            return;
        }
        const QJsonValue error =
            QJsonDocument::fromJson(reply->read(largestAnswer)).object().value(QLatin1String("error"));
        report(Outcome::refused, error.isString() ? error.toString() : QString());
    });
}

void OllamaRemoval::cancel()
{
    // Must come before abort(), which emits the reply's finished signal at once and would
    // otherwise report notReachable for a cancelled removal.
    done = true;
    if (reply)
        reply->abort();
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
