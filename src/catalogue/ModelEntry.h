#pragma once

#include "catalogue/ParsedModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QtGlobal>

// A file that several models of one store may share, named by its content: an Ollama blob.
struct SharedBlob {
    QByteArray sha256;   // 64 lowercase hex digits
    qint64 bytes = 0;

    friend bool operator==(const SharedBlob&, const SharedBlob&) = default;
};

// A copy of a model's weights that another store keeps: where it is, for the row's note and tooltip.
struct CopyElsewhere {
    Source source;
    QString location;   // the other file, decoded for display

    friend bool operator==(const CopyElsewhere&, const CopyElsewhere&) = default;
};

// A weights file of a model whose content another store holds too: what a total needs to tell the
// bytes kept twice (ByteTally).
struct KeptCopy {
    QByteArray sha256;   // the content, 64 lowercase hex digits
    QByteArray path;   // the file, the file system's bytes (one file may belong to several models)
    qint64 bytes = 0;

    friend bool operator==(const KeptCopy&, const KeptCopy&) = default;
};

// One locally stored model as the menu shows it, measured during a refresh.
struct ModelEntry {
    ParsedModel model;
    qint64 bytes;   // logical size of the model's files on disk; 0 when unreadable
    QDateTime dateAdded;   // creation date, else modification date, else distantPast()
    bool loaded;   // reported loaded by its store's server; always false for hub cache models
    // The blobs that make up bytes when the model shares them with others of its store (Ollama); empty
    // when its files are its own. A total counts each of them once (ByteTally).
    QList<SharedBlob> sharedBlobs = {};
    // The copies of this model's weights files (over 64 MiB) that other stores hold, by content; empty
    // when none is known (yet: a file that needs hashing is added by a later scan).
    QList<CopyElsewhere> copiesElsewhere = {};
    // Its weights files whose content other stores hold too, each once.
    QList<KeptCopy> keptCopies = {};

    // Hub cache repositories only: whether the repository is a finished model (HubRepoContents) and, when
    // not, whether this app is fetching it.
    enum class Completion : quint8 { complete, incomplete, downloading };
    Completion completion = Completion::complete;
    // The quantisations of the GGUF weights the model folder holds (LM Studio) or its snapshot links to
    // (hub cache), in code point order (ggufQuantisations); empty for other stores and other weights.
    QStringList quantisations = {};

    friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};
