#pragma once

#include "catalogue/OllamaHost.h"

#include <QByteArray>
#include <QSet>
#include <QString>

// Asks Ollama's server (OllamaHost::fromEnvironment()) which models it has loaded: GET /api/ps, whose
// answer lists them as {"models":[{"name":"llama3.2:latest", …}, …]}. Returns the names lower-cased,
// which is how ollamaModelKey's keys compare. Bounded as LM Studio's probe is (LoadedModelProbe.h): it
// blocks the calling thread for at most half a second, reads at most 1 MiB, and every failure gives the
// empty set, as does a server that is not on this machine or not spoken to in plain http.
QSet<QString> fetchOllamaLoadedModels();
QSet<QString> fetchOllamaLoadedModelsFrom(const OllamaHost& server);

// The names in an /api/ps body, lower-cased: each model's "name" (and its "model" when that differs);
// entries without a string name are skipped, and a body of another shape gives none.
QSet<QString> loadedNamesFromProcessList(const QByteArray& body);
