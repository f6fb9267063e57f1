#include "download/Transfer.h"

Transfer::~Transfer()
{
    discardPartial();
}

void Transfer::cancel()
{
    if (end())
        discardPartial();
}

void Transfer::finishWith(TransferOutcome outcome)
{
    if (!end())
        return;
    if (outcome.retryable || outcome.keepsBytes)
        outcome.resume = resumeAfterEnd();
    else if (outcome.kind != TransferOutcome::Kind::received)
        discardPartial();
    Q_EMIT finished(outcome);
}

void Transfer::discardPartial()
{
    if (ownsFile && !file.fileName().isEmpty())
        QFile::remove(file.fileName());
    // Given up even when no file was named, so the destructor's later call does nothing.
    ownsFile = false;
}
