#include "download/DownloadMessages.h"

#include "download/Transfer.h"

#include "hub/HubErrorText.h"

QString unsafeNameMessage(const QString& what, const QString& name)
{
    return QStringLiteral("Refused an unsafe %1 from the server: “%2”").arg(what, name);
}

QString differentFileMessage(const QString& path)
{
    // Both values go in through one arg call, so a "%2" inside a file name stays literal instead
    // of being filled in by a later substitution.
    return QStringLiteral("A different file named “%1” is already in LM Studio's folder.\n%2")
        .arg(path.section(QLatin1Char('/'), -1), path);
}

QString connectionLostRetryingMessage(qint64 seconds)
{
    return QStringLiteral("Connection lost — retrying in %1 s").arg(seconds);
}

QString preparationFailureMessage(const QString& repoID, const APIError& error)
{
    return error.descriptionFor(repoID);
}

QString statusMessage(const QString& repoID, const TransferOutcome& outcome)
{
    return hubErrorText({outcome.statusCode, outcome.hubErrorCode, outcome.hubErrorMessage, outcome.tokenSent},
                        {HubErrorContext::Request::file, repoID});
}
