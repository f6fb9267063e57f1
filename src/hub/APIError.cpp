#include "hub/APIError.h"

#include "hub/HubErrorText.h"
#include "hub/HubOffline.h"

namespace {

QString describe(const APIError& error, const std::optional<QString>& repoID)
{
    switch (error.kind) {
    case APIError::Kind::http:
        return hubErrorText({error.statusCode, error.hubErrorCode, error.hubErrorMessage, error.tokenSent},
                            {HubErrorContext::Request::api, repoID});
    case APIError::Kind::decoding:
        return QStringLiteral("Couldn't read HuggingFace's response.");
    case APIError::Kind::offline:
        return hubOfflineMessage;
    case APIError::Kind::network:
        if (error.detailShown && !error.detail.isEmpty())
            return QStringLiteral("Couldn't reach HuggingFace. ") + error.detail;
        break;
    case APIError::Kind::badResponse:
        break;
    }
    return QStringLiteral("Couldn't reach HuggingFace.");
}

}   // namespace

QString APIError::description() const
{
    return describe(*this, std::nullopt);
}

QString APIError::descriptionFor(const QString& repoID) const
{
    return describe(*this, repoID);
}
