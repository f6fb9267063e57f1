#pragma once

#include "catalogue/ModelEntry.h"

#include <QSet>
#include <QtGlobal>

// The space a set of models takes on disk: their sizes added up, except that a blob several models
// share (ModelEntry::sharedBlobs) counts once. Saturates at the largest qint64.
class ByteTally {
public:
    void add(const ModelEntry& entry);
    qint64 total() const { return sum; }

private:
    QSet<QByteArray> counted;
    qint64 sum = 0;
};
