#pragma once

#include "hub/HubCall.h"

// A running HuggingFaceAPI::fetchData. Emits finished exactly once unless cancelled.
class DataCall : public HubCall {
    Q_OBJECT
public:
    DataCall(const QUrl& url, int timeoutMs);

Q_SIGNALS:
    void finished(const DataOutcome& outcome);
};
