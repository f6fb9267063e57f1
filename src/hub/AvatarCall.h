#pragma once

#include "hub/HubCall.h"

#include <QImage>

// A running HuggingFaceAPI::fetchAvatarImage. Emits finished exactly once unless cancelled, with the
// image, or a null QImage when the URL is not http(s), the transfer failed or the body is no image.
class AvatarCall : public HubCall {
    Q_OBJECT
public:
    AvatarCall(const QUrl& url, int timeoutMs);

Q_SIGNALS:
    void finished(const QImage& image);
};
