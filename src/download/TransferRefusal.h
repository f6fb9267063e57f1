#pragma once

// Internal to the download library.

#include "download/Transfer.h"

#include <QByteArray>

class HttpGet;
struct HttpFailure;

// Notes on outcome (a final answer that is not the file) what the hub said of its refusal, and whether
// the request carried a token (authorization: the Authorization value sent; empty when none). When the
// hub refused that token, it is marked refused for the session (HubToken.h) and the outcome is made
// one to try again at once: the next request goes without the token, its bytes so far kept.
void readHubRefusal(TransferOutcome& outcome, const QByteArray& errorCode, const QByteArray& errorMessage,
                    const QByteArray& authorization);

// How the request chain of get ended without the file (outcomeOfFailure, TransferHttp.h), with the
// hub's account of a refusal read from the final answer and the Authorization value get's policy sent
// to that answer's origin.
TransferOutcome outcomeOfChain(const HttpFailure& failure, const HttpGet& get);
