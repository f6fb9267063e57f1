#pragma once

#include "hub/HubCall.h"

// A running HuggingFaceAPI::searchModels. Emits finished exactly once unless cancelled, with the
// results in the hub's order.
class SearchCall : public HubCall {
    Q_OBJECT
public:
    SearchCall(const QUrl& url, int timeoutMs);

Q_SIGNALS:
    void finished(const SearchOutcome& outcome);
};
