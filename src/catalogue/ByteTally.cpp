/*
 * Adds an entry's own size when it lists no shared blobs, otherwise each blob's size the first
 * time its digest is met.
 */
#include "catalogue/ByteTally.h"

#include "catalogue/SaturatingSum.h"

void ByteTally::add(const ModelEntry& entry)
{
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
