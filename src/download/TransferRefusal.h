#pragma once

// Internal to the download library.

#include "download/Transfer.h"

#include <QByteArray>

// Notes on outcome (a final answer that is not the file) what the hub said of its refusal, and whether
// the request carried a token (authorization: the Authorization value sent; empty when none). When the
// hub refused that token, it is marked refused for the session (HubToken.h) and the outcome is made
// one to try again at once: the next request goes without the token, its bytes so far kept.
void readHubRefusal(TransferOutcome& outcome, const QByteArray& errorCode, const QByteArray& errorMessage,
                    const QByteArray& authorization);
