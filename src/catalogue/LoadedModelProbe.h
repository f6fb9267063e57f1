#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>

// Asks LM Studio's local server (http://127.0.0.1:1234) which models it has loaded, and returns their
// ids lowercased. Blocks the calling thread for at most half a second: the exchange runs on a worker
// thread of its own (so it works while the caller's thread, usually the main thread, waits; no event
// loop is run), and a reply that comes later is dropped. The worker too stops at that deadline, even
// while data keeps arriving, and reads a body of at most 1 MiB (a model list is a few kilobytes).
// Every failure (nothing listening, a silent, slow or endless server, a body too large or of another
// shape) gives the empty set.
//
// The server's /api/v0/models lists every model with its "state" ("loaded", "not-loaded"); it is asked
// first. Only when its answer is not of that shape (an older server answers 404) is /v1/models asked,
// whose every listed model counts as loaded. Both answers must be a JSON object whose "data" is an
// array of objects; ids that are not strings are skipped.
QSet<QString> fetchLoadedModelIDs();
// The same exchange with a server on another port of the loopback interface.
QSet<QString> fetchLoadedModelIDsFrom(quint16 port);

// The ids of the loaded models in a /api/v0/models body; none when the body is not of that shape
// (no "data" array of objects, or an element without a string "state").
std::optional<QSet<QString>> loadedIDsFromStateList(const QByteArray& body);
// The ids in a /v1/models body; empty when the body is not of that shape.
QSet<QString> loadedIDsFromModelList(const QByteArray& body);
