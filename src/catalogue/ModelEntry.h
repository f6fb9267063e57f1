#pragma once

#include "catalogue/ParsedModel.h"

#include <QDateTime>
#include <QtGlobal>

// One locally stored model as the menu shows it, measured during a refresh.
struct ModelEntry {
    ParsedModel model;
    qint64 bytes;   // logical size of the regular files in the model folder; 0 when unreadable
    QDateTime dateAdded;   // creation date, else modification date, else distantPast()
    bool loaded;   // reported loaded by LM Studio's server; always false for hub cache models

    friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};
