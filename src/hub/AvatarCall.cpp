#include "hub/AvatarCall.h"

#include "hub/HubNetwork.h"
#include "hub/HubOffline.h"

#include <QNetworkReply>
#include <QNetworkRequest>

AvatarCall::AvatarCall(const QUrl& url, int timeoutMs)
{
    if (!isHubURL(url) || isHubOffline()) {
        post([this] { complete([&] { Q_EMIT finished(QImage()); }); });
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("image/*"));
    send(request, [this](QNetworkReply& answer) {
        // The status is ignored: whatever arrived whole is tried as an image.
        const QImage image = answeredInFull(answer) ? QImage::fromData(answer.readAll()) : QImage();
        complete([&] { Q_EMIT finished(image); });
    });
}
