#include "download/DownloadMessages.h"

#include "hub/HubEndpoints.h"
#include "hub/HubToken.h"

QString unsafeNameMessage(const QString& what, const QString& name)
{
    return QStringLiteral("Refused an unsafe %1 from the server: “%2”").arg(what, name);
}

QString differentFileMessage(const QString& path)
{
    return QStringLiteral("A different file named “%1” is already in LM Studio's folder.\n%2")
        .arg(path.section(QLatin1Char('/'), -1), path);
}

QString connectionLostRetryingMessage(qint64 seconds)
{
    return QStringLiteral("Connection lost — retrying in %1 s").arg(seconds);
}

QString refusalMessage(const QString& repoID)
{
    if (!hubToken())
        return authenticationMessage;
    return QStringLiteral("Access to this model is restricted: accept its licence on %1 while logged in to the "
                          "account of your HuggingFace token, then download it again.")
        .arg(appendingPath(hubBaseURL(), repoID).toString());
}

QString preparationFailureMessage(const QString& repoID, const APIError& error)
{
    const bool refused = error.kind == APIError::Kind::http && (error.statusCode == 401 || error.statusCode == 403);
    return refused && hubToken() ? refusalMessage(repoID) : error.description();
}

QString statusMessage(const QString& repoID, int status)
{
    if (status == 401 || status == 403)
        return refusalMessage(repoID);
    if (status == 404)
        return notFoundMessage;
    return QStringLiteral("HTTP ") + QString::number(status);
}
