/*
 * Turns download failures into the texts a user reads, without touching any download's state.
 * Failures of the file list arrive as an APIError and those of a single file as an HTTP status;
 * both send 401 and 403 to refusalMessage, which looks for a token on each call and words its
 * advice by what it finds.
 */
#include "download/DownloadMessages.h"

#include "hub/HubEndpoints.h"
#include "hub/HubToken.h"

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

QString refusalMessage(const QString& repoID)
{
    // Gated models need the licence accepted on their page and a token of that account: say where
    // Larkspan looked for one and which one it sent, so the user knows what to change.
    const QString page = appendingPath(hubBaseURL(), repoID).toString();
    const std::optional<HubTokenFound> token = findHubToken();
    if (!token)
        return authenticationMessage +
               QStringLiteral(" Accept its licence on %1 while logged in, then put an access token of that account "
                              "in HF_TOKEN or in the file %2 and download it again. Larkspan found no token in "
                              "either.")
                   .arg(page, hubTokenFilePath());
    // Only the token's origin enters the text, never its value. Anything other than HF_TOKEN is
    // worded as a file path.
    const QString origin = token->origin == QLatin1String("HF_TOKEN") ? QStringLiteral("HF_TOKEN")
                                                                      : QStringLiteral("the file ") + token->origin;
    return QStringLiteral("Access to this model is restricted: accept its licence on %1 while logged in to the "
                          "account of your HuggingFace token, then download it again. Larkspan sent the token "
                          "from %2.")
        .arg(page, origin);
}

QString preparationFailureMessage(const QString& repoID, const APIError& error)
{
    // The status code counts only for an http error; other kinds, such as a failed connection,
    // keep their own description.
    const bool refused = error.kind == APIError::Kind::http && (error.statusCode == 401 || error.statusCode == 403);
    return refused ? refusalMessage(repoID) : error.description();
}

QString statusMessage(const QString& repoID, int status)
{
    if (status == 401 || status == 403)
        return refusalMessage(repoID);
    if (status == 404)
        return notFoundMessage;
    return QStringLiteral("HTTP ") + QString::number(status);
}
