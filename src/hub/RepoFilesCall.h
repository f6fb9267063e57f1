#pragma once

#include "hub/HubCall.h"

// A running HuggingFaceAPI::fetchRepoFiles. Emits finished exactly once unless cancelled.
class RepoFilesCall : public HubCall {
    Q_OBJECT
public:
    RepoFilesCall(const QUrl& url, int timeoutMs);

Q_SIGNALS:
    void finished(const RepoFilesOutcome& outcome);
};
