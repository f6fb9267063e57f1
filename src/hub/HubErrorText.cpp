#include "hub/HubErrorText.h"

#include "hub/HubEndpoints.h"
#include "hub/HubToken.h"

namespace {

const QString authenticationText = QStringLiteral("Model requires HuggingFace authentication.");
const QString fileNotFoundText = QStringLiteral("Model file not found.");

QString modelPage(const QString& repoID)
{
    return appendingPath(hubBaseURL(), repoID).toString();
}

QString tokenOrigin(const HubTokenFound& token)
{
    return token.fromFile ? QStringLiteral("the file ") + token.origin : token.origin;
}

QString tokenRefusedText()
{
    const std::optional<HubTokenFound> token = findHubToken();
    if (!token)
        return QStringLiteral("Hugging Face refused the access token — it may have expired. Log in again, or remove "
                              "it.");
    return QStringLiteral("Hugging Face refused the access token in %1 — it may have expired. Log in again, or "
                          "remove it.")
        .arg(token->origin);
}

// A gated repository, or a refusal that reads like one: the licence must be accepted on its page with
// the account whose token is sent. Says where Larkspan looked for a token, and which one it sent.
QString gatedText(const std::optional<QString>& repoID, bool tokenSent)
{
    if (!repoID)
        return authenticationText;
    const QString page = modelPage(*repoID);
    const std::optional<HubTokenFound> token = findHubToken();
    if (!tokenSent || !token)
        return authenticationText +
               QStringLiteral(" Accept its licence on %1 while logged in, then put an access token of that account "
                              "in HF_TOKEN or in the file %2 and download it again. Larkspan found no token in "
                              "either.")
                   .arg(page, hubTokenFilePath());
    return QStringLiteral("Access to this model is restricted: accept its licence on %1 while logged in to the "
                          "account of your HuggingFace token, then download it again. Larkspan sent the token "
                          "from %2.")
        .arg(page, tokenOrigin(*token));
}

QString named(const std::optional<QString>& repoID, const QString& withName, const QString& withoutName)
{
    return repoID ? withName.arg(*repoID) : withoutName;
}

QString plainStatusText(int status, HubErrorContext::Request request)
{
    if (request == HubErrorContext::Request::api)
        return QStringLiteral("HuggingFace returned HTTP %1.").arg(status);
    if (status == 404)
        return fileNotFoundText;
    return QStringLiteral("HTTP ") + QString::number(status);
}

}   // namespace

HubRefusal classifyHubAnswer(const HubErrorAnswer& answer)
{
    const QByteArray& code = answer.errorCode;
    // The message is matched first where the hub gives no code of its own for the case.
    if (answer.status == 401 && answer.tokenSent && answer.errorMessage == invalidCredentialsMessage)
        return HubRefusal::tokenRefused;
    if (code == "RevisionNotFound")
        return HubRefusal::revisionNotFound;
    if (code == "EntryNotFound")
        return HubRefusal::entryNotFound;
    if (code == "GatedRepo")
        return answer.tokenSent ? HubRefusal::gatedNotGranted : HubRefusal::gatedNeedsToken;
    if (answer.errorMessage == "Access to this resource is disabled.")
        return HubRefusal::disabled;
    if (code == "RepoNotFound")
        return HubRefusal::repoNotFound;
    if (answer.status == 401)
        return answer.tokenSent ? HubRefusal::repoNotFound : HubRefusal::notFoundOrPrivate;
    if (answer.status == 403)
        return HubRefusal::forbidden;
    return HubRefusal::otherStatus;
}

bool refusesToken(const HubErrorAnswer& answer)
{
    return classifyHubAnswer(answer) == HubRefusal::tokenRefused;
}

QString hubErrorText(const HubErrorAnswer& answer, const HubErrorContext& context)
{
    const HubRefusal refusal = classifyHubAnswer(answer);
    const std::optional<QString>& repoID = context.repoID;
    // The anonymous request that followed a refused token: what stops it is the token, not the model.
    if (!answer.tokenSent && isHubTokenRefused() &&
        (refusal == HubRefusal::notFoundOrPrivate || refusal == HubRefusal::gatedNeedsToken ||
         refusal == HubRefusal::forbidden))
        return tokenRefusedText();
    switch (refusal) {
    case HubRefusal::tokenRefused:
        return tokenRefusedText();
    case HubRefusal::repoNotFound:
        return answer.tokenSent ? named(repoID,
                                        QStringLiteral("Hugging Face has no model “%1” that the account of your access "
                                                       "token can see."),
                                        QStringLiteral("Hugging Face has no such model that the account of your "
                                                       "access token can see."))
                                : named(repoID, QStringLiteral("Hugging Face has no model “%1”."),
                                        QStringLiteral("Hugging Face has no such model."));
    case HubRefusal::notFoundOrPrivate:
        return named(repoID,
                     QStringLiteral("Hugging Face has no public model “%1”: it does not exist, or it is private."),
                     QStringLiteral("Hugging Face has no such public model: it does not exist, or it is private.")) +
               QStringLiteral(" For a private model, put an access token of its account in HF_TOKEN or in the file "
                              "%1.")
                   .arg(hubTokenFilePath());
    case HubRefusal::forbidden:
        // The API refuses gated repositories with their code only; a plain 403 there is the status alone.
        if (context.request == HubErrorContext::Request::api)
            break;
        return gatedText(repoID, answer.tokenSent);
    case HubRefusal::gatedNeedsToken:
    case HubRefusal::gatedNotGranted:
        return gatedText(repoID, answer.tokenSent);
    case HubRefusal::disabled:
        return named(repoID, QStringLiteral("Hugging Face has disabled “%1”: it cannot be downloaded."),
                     QStringLiteral("Hugging Face has disabled this model: it cannot be downloaded."));
    case HubRefusal::entryNotFound:
        return fileNotFoundText;
    case HubRefusal::revisionNotFound:
        return named(repoID, QStringLiteral("Hugging Face has no such revision of “%1”."),
                     QStringLiteral("Hugging Face has no such revision of this model."));
    case HubRefusal::otherStatus:
        break;
    }
    return plainStatusText(answer.status, context.request);
}
