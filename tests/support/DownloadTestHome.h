#pragma once

#include "support/TestHttpServer.h"

#include <QString>

// Points HOME, XDG_CACHE_HOME and XDG_STATE_HOME into home, keeps the machine's own hub settings and
// token out, starts server and makes it the hub (HF_ENDPOINT). False when the server cannot listen.
// Call once per test executable, before anything reads the store roots.
bool useDownloadTestHome(const QString& home, TestHttpServer& server);
