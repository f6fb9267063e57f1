#include "hub/HubOffline.h"

#include <QByteArray>

namespace {

bool isTrue(const char* variable)
{
    const QByteArray value = qgetenv(variable).trimmed().toUpper();
    return value == "1" || value == "ON" || value == "YES" || value == "TRUE";
}

}   // namespace

bool isHubOffline()
{
    return isTrue("HF_HUB_OFFLINE") || isTrue("TRANSFORMERS_OFFLINE");
}
