#pragma once

#include "catalogue/ModelEntry.h"
#include "catalogue/ParsedModel.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// Ollama's model store, read only (Ollama removes its own models, through its server):
//   <root>/manifests/<registry>/<namespace>/<model>/<tag>   one model: JSON naming its config and layers
//   <root>/blobs/sha256-<64 hex>                            the content of a layer, shared between models
// The weights layer has the media type application/vnd.ollama.image.model; the config blob (JSON) may
// say the quantisation ("file_type": "Q4_K_M").

// What one manifest names: the digests (64 lowercase hex digits) of its config and layers, config
// first, each once. None when the manifest is not a JSON object, has no non-empty "layers" array, or
// names a config or layer whose digest is not "sha256:" + 64 hex digits.
struct OllamaManifest {
    QList<QByteArray> digests;
    std::optional<QByteArray> configDigest;
    bool hasWeights = false;
};
std::optional<OllamaManifest> parseOllamaManifest(const QByteArray& json);

// The name Ollama users type for the model of a manifest: model:tag, after "namespace/" when the
// namespace is not "library", and after "registry/" too when the registry is not registry.ollama.ai
// ("hf.co/owner/repo:Q4_K_M").
QString ollamaModelKey(const QString& registry, const QString& nameSpace, const QString& model, const QString& tag);
// The same key for a model of the Ollama store, from the last four parts of its manifest's path (its
// nativePath); empty for a model of another store.
QString ollamaModelKey(const ParsedModel& model);

// What scanOllamaStore found: the models in the catalogue order, and the folders whose changes can change
// them (the manifest folders of every level).
struct OllamaScan {
    QList<ModelEntry> entries;
    QList<QByteArray> folders;
};

// Every manifest below root (the file system's bytes), skipping hidden names, manifests larger than
// 1 MiB and those parseOllamaManifest refuses. Each model's size is the sum of the sizes of its distinct
// blobs that exist, listed in sharedBlobs; its format is GGUF when it has a weights layer, its
// quantisation the config's file_type when the key does not tell it; none is loaded. Runs on the
// caller's thread and never fails: an unreadable or missing store is empty. `stop` is asked between
// manifests.
OllamaScan scanOllamaStore(const QByteArray& root, const std::function<bool()>& stop = {});
