#pragma once

#include "catalogue/ModelEntry.h"
#include "catalogue/ParsedModel.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Files larger than this are weights worth finding in two stores; smaller ones (configs, tokenizers)
// are cheap to keep twice and would only make work.
constexpr qint64 weightsFileMinBytes = qint64(64) * 1024 * 1024;

// A regular file below a model folder large enough to be weights.
struct LargeFile {
    QByteArray path;   // relative to the folder, the file system's bytes
    qint64 size = 0;
};

// One weights file of one model, as a scan found it.
struct WeightsFile {
    Source source;
    QByteArray modelPath;   // the model's nativePath
    QByteArray path;   // the file, the file system's bytes
    qint64 bytes = 0;
    // 64 lowercase hex digits when the store names the file by its SHA-256 (hub blobs, Ollama blobs);
    // empty when only reading the file can tell (LM Studio).
    QByteArray sha256;
    // The file as people know it, when that is another path: a hub blob's snapshot file, which links
    // to it. Empty: path.
    QByteArray shownPath = {};

    friend bool operator==(const WeightsFile&, const WeightsFile&) = default;
};

// Whether text is 64 lowercase hex digits, the form in which the hub and Ollama name blobs.
bool isSha256Hex(const QByteArray& text);

// The weights files of a model folder of the LM Studio store or the hub cache, from the large files one
// walk of it found. A hub repository's are its blobs named by a SHA-256 (blobs/<64 hex>); files there
// under any other name (a download's partial file) are left out.
QList<WeightsFile> folderWeights(Source source, const QByteArray& modelPath, const QList<LargeFile>& largeFiles);

// The weights files of Ollama's models: each shared blob over weightsFileMinBytes once per model, at
// <root>/blobs/sha256-<hex>.
QList<WeightsFile> ollamaWeights(const QByteArray& root, const QList<ModelEntry>& entries);
