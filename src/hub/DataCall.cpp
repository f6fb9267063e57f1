/*
 * Hands fetchBody's outcome, good or bad, unchanged to finished.
 */
#include "hub/DataCall.h"

DataCall::DataCall(const QUrl& url, int timeoutMs)
{
    fetchBody(url, timeoutMs, [this](const DataOutcome& outcome) { complete([&] { Q_EMIT finished(outcome); }); });
}
