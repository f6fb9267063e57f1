/*
 * Fetches on construction, decodes the body strictly and emits the outcome from inside complete().
 */
#include "hub/ModelDetailCall.h"

ModelDetailCall::ModelDetailCall(const QUrl& url, int timeoutMs)
{
    fetchBody(url, timeoutMs, [this](const DataOutcome& body) {
        const DetailOutcome outcome = decoded(body, &decodeModelDetail);
        complete([&] { Q_EMIT finished(outcome); });
    });
}
