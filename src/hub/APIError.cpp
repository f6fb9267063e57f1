#include "hub/APIError.h"

QString APIError::description() const
{
    switch (kind) {
    case Kind::http:
        return QStringLiteral("HuggingFace returned HTTP %1.").arg(statusCode);
    case Kind::decoding:
        return QStringLiteral("Couldn't read HuggingFace's response.");
    case Kind::network:
        if (detailShown && !detail.isEmpty())
            return QStringLiteral("Couldn't reach HuggingFace. ") + detail;
        break;
    case Kind::badResponse:
        break;
    }
    return QStringLiteral("Couldn't reach HuggingFace.");
}
