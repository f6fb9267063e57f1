#pragma once

#include "catalogue/ParsedModel.h"

#include <QSet>
#include <QString>

// The one rule by which a model of the LM Studio store counts as loaded in LM Studio's server.
//
// The server names a model in several ways: a bare id with the publisher in a field of its own
// ("meta-llama-3.1-8b-instruct", publisher "lmstudio-community": the folder's name lower-cased,
// without its format or quantisation suffix), a key that carries the publisher and a variant
// ("google/gemma-4-26b-a4b@q4_k_m"), or, on older servers, the path of a model file
// ("publisher/Repo-Folder/file.gguf"). The probe turns each loaded entry into one key,
// "publisher/name" lower-cased, with an empty publisher when the answer does not say.

// The key of one loaded entry: the first "/"-part of id is its publisher (else publisher, the
// answer's own field, which may be empty), the second its name, anything after a "@" in the name
// is a variant and dropped, later parts (a file of the folder) too. Empty when no name is left.
QString loadedEntryKey(const QString& publisher, const QString& id);

// True for a model of the LM Studio store when a key names its publisher (case-insensitively), or
// no publisher, and as name either its lower-cased repository name or that name without a trailing
// format or quantisation token ("-GGUF", "-4bit", "-Q4_K_M"). A name that only shares a prefix
// (meta-llama-3.1-8b against meta-llama-3.1-8b-instruct) does not count. Hub cache models are never
// loaded.
bool isListedAsLoaded(const QSet<QString>& loadedKeys, const ParsedModel& model);
