#pragma once

#include "catalogue/ModelEntry.h"

#include <QHash>
#include <QSet>
#include <QtGlobal>

// The space a set of models takes on disk: their sizes added up, except that a blob several models
// share (ModelEntry::sharedBlobs) counts once; and of that, what weights kept in two stores or more
// take twice: for each content that the set's models hold in two stores or more, its size for every
// distinct file of it but one (ModelEntry::keptCopies). So the whole catalogue and a filtered part
// of it are told by the same rule. Saturates at the largest qint64.
class ByteTally {
public:
    void add(const ModelEntry& entry);
    qint64 total() const { return sum; }
    qint64 keptTwice() const;

private:
    struct Content {
        QSet<Source> stores;
        QSet<QByteArray> files;
        qint64 bytes = 0;
    };

    QSet<QByteArray> counted;
    QHash<QByteArray, Content> contents;
    qint64 sum = 0;
};
