/*
 * Fetches on construction; one undecodable element turns the whole list into an error.
 */
#include "hub/SearchCall.h"

SearchCall::SearchCall(const QUrl& url, int timeoutMs)
{
    fetchBody(url, timeoutMs, [this](const DataOutcome& body) {
        const SearchOutcome outcome = decoded(body, &decodeModelSummaries);
        complete([&] { Q_EMIT finished(outcome); });
    });
}
