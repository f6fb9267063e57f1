#pragma once

#include "hub/HubOutcome.h"

class QNetworkAccessManager;
class QNetworkReply;

// The network manager that every hub API and avatar request goes through: one per process, created
// on first use on the main thread and destroyed with the application object.
QNetworkAccessManager& hubNetworkManager();

// True when a whole HTTP answer arrived, whatever its status. reply must have finished.
bool answeredInFull(QNetworkReply& reply);

// The only place that turns an HTTP answer into an APIError: the body on 200–299, APIError::http for
// any other status (with the hub's X-Error-Code and X-Error-Message, and whether the token was sent),
// APIError::network for a transport failure and APIError::badResponse for an answer
// that is not HTTP. reply must have finished.
DataOutcome outcomeOfReply(QNetworkReply& reply);
