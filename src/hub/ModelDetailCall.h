#pragma once

#include "hub/HubCall.h"

// A running HuggingFaceAPI::fetchModelDetail. Emits finished exactly once unless cancelled.
class ModelDetailCall : public HubCall {
    Q_OBJECT
public:
    ModelDetailCall(const QUrl& url, int timeoutMs);

Q_SIGNALS:
    void finished(const DetailOutcome& outcome);
};
