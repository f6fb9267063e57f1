#pragma once

#include "catalogue/ParsedModel.h"

#include <QtGlobal>

class QObject;

// Deleting a local model, once its row asked for it and the menu is closed. Shortly after the call (on
// the next turn of the event loop) a warning alert asks "Delete “<name>”?", with the model's size and
// full path, and the buttons "Move to Trash" and "Cancel". When the user confirms, the model's folder
// (its path as the file system's bytes) is moved to the Trash off the main thread; when that fails, a
// critical alert "Couldn't delete “<name>”" shows the file system's reason. Returns at once: no alert
// blocks.
//
// A model of Ollama's store is not trashed (its blobs may be shared): the alert asks "Remove “<key>”?"
// with the buttons "Remove" and "Cancel", and a confirmed removal is asked of Ollama's server
// (OllamaRemoval). When the server does not answer, an alert says to start Ollama or run "ollama rm".
//
// `context` must be a living object; nothing of the flow happens after it is destroyed. Pass the
// application, so the confirmation stays up when the menu is rebuilt while it is open. Main thread only.
void confirmAndTrashModel(const ParsedModel& model, qint64 bytes, QObject* context);
