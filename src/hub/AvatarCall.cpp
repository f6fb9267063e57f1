#include "hub/AvatarCall.h"

#include "hub/HubNetwork.h"
#include "hub/HubOffline.h"

#include "http/HttpFetch.h"

AvatarCall::AvatarCall(const QUrl& url, int timeoutMs)
{
    if (!isHubURL(url) || isHubOffline()) {
        post([this] { complete([&] { Q_EMIT finished(QImage()); }); });
        return;
    }
    // An avatar may be served from another host (the hub's image CDN), after redirects of its own.
    send(url, hubRequestPolicy("image/*", timeoutMs, largestAvatar, false), [this](const HttpResult& answer, bool) {
        // The status is ignored: whatever arrived whole is tried as an image.
        const QImage image = answer.error ? QImage() : QImage::fromData(answer.body);
        complete([&] { Q_EMIT finished(image); });
    });
}
