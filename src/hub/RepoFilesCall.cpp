/*
 * Fetches on construction; transfer and decoding errors both reach finished as the outcome's
 * error.
 */
#include "hub/RepoFilesCall.h"

RepoFilesCall::RepoFilesCall(const QUrl& url, int timeoutMs)
{
    fetchBody(url, timeoutMs, [this](const DataOutcome& body) {
        const RepoFilesOutcome outcome = decoded(body, &decodeRepoFiles);
        complete([&] { Q_EMIT finished(outcome); });
    });
}
