#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

// Asks LM Studio's local server (http://127.0.0.1:1234) which models it has loaded, and returns one key
// per loaded model in the form of loadedEntryKey() (LoadedModelMatch.h), which isListedAsLoaded()
// matches against the scanned models. Blocks the calling thread for at most half a second: the
// exchange runs on a worker thread of its own (so it works while the caller's thread, usually the
// main thread, waits; no event loop is run), and a reply that comes later is dropped. The worker too
// stops at that deadline, even while data keeps arriving, and reads a body of at most 1 MiB per
// answer (a model list is a few kilobytes). Every failure (nothing listening, a silent, slow or
// endless server, a body too large or of another shape) gives the empty set.
//
// The server is asked in turn, each only when the one before did not answer in its shape:
// /api/v1/models (every model with its "key" and "loaded_instances"), /api/v0/models (every model
// with its "id", "publisher" and "state"), and /v1/models, whose ids count only when they name the
// model's folder (see loadedKeysFromModelList in the source). Ids that are not strings are skipped.
QSet<QString> fetchLoadedModelIDs();
// The same exchange with a server on another port of the loopback interface.
QSet<QString> fetchLoadedModelIDsFrom(quint16 port);
