#include "catalogue/ByteTally.h"

#include "catalogue/SaturatingSum.h"

void ByteTally::add(const ModelEntry& entry)
{
    for (const KeptCopy& copy : entry.keptCopies) {
        Content& content = contents[copy.sha256];
        content.stores.insert(entry.model.source());
        content.files.insert(copy.path);
        content.bytes = copy.bytes;
    }
    if (entry.sharedBlobs.isEmpty()) {
        sum = saturatingAdd(sum, entry.bytes);
        return;
    }
    for (const SharedBlob& blob : entry.sharedBlobs) {
        if (!counted.contains(blob.sha256)) {
            counted.insert(blob.sha256);
            sum = saturatingAdd(sum, blob.bytes);
        }
    }
}

qint64 ByteTally::keptTwice() const
{
    qint64 twice = 0;
    for (const Content& content : contents) {
        if (content.stores.size() < 2)
            continue;
        for (qsizetype extra = 1; extra < content.files.size(); ++extra)
            twice = saturatingAdd(twice, content.bytes);
    }
    return twice;
}
