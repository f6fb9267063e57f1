#include "hub/HubNetwork.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

QNetworkAccessManager& hubNetworkManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
        // Parented to the application, so it goes before the application does and never outlives
        // the event dispatcher its sockets need.
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return *manager;
}

bool answeredInFull(QNetworkReply& reply)
{
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    // Qt also reports 4xx and 5xx statuses as content and server errors; those are the status
    // speaking. Any other error (timeout, dropped connection, broken framing) is a failed transfer
    // even when a status line had arrived before it.
    const QNetworkReply::NetworkError error = reply.error();
    return error == QNetworkReply::NoError ||
           (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

DataOutcome outcomeOfReply(QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() && reply.error() == QNetworkReply::NoError)
        return APIError::badResponse();
    if (!answeredInFull(reply))
        return APIError::network(reply.errorString());
    const int code = status.toInt();
    if (code < 200 || code > 299)
        return APIError::refusal(code, reply.rawHeader("X-Error-Code"), reply.rawHeader("X-Error-Message"),
                                 !reply.request().rawHeader("Authorization").isEmpty());
    return reply.readAll();
}
