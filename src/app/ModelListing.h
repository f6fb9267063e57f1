#pragma once

#include "catalogue/CatalogueSnapshot.h"

#include <QByteArray>
#include <QStringList>

// What `larkspan --list` prints: every model of every local store, read once, without a display,
// for a person on a terminal (an aligned table) or for a script (JSON). The stores come in the menu's
// section order and each store's models in the catalogue's name order.
//
// Fields of each model: store ("lmstudio", "huggingface"), key (the text a click on the model's row
// copies), family (the bracketed tag), name (the display name, possibly empty), format (the format and
// quantisation its row shows, formatLabelOf, or none), bytes, loaded and path (the model folder,
// decoded for display). The table escapes control characters, so a folder name cannot move the
// cursor or forge a line; JSON escapes them by its own rules.
class ModelListing {
public:
    // Scans every store now on the calling thread, asking LM Studio's server meanwhile within the
    // probe's bound, and notes each store whose folder exists but cannot be listed (the scan itself
    // reads such a store as empty). A missing store is simply empty.
    static ModelListing scan();

    // One sentence per store that could not be read, naming the store, its folder and the reason.
    const QStringList& faults() const { return faultsValue; }

    // A header line, then one line per model; columns are separated by at least two spaces and the
    // path, which may hold spaces, comes last. UTF-8.
    QByteArray table() const;
    // {"models": [{"store": …, "key": …, "family": …, "name": …, "format": … or null, "bytes": …,
    // "loaded": …, "path": …}, …]}, indented, UTF-8, ending with a newline.
    QByteArray json() const;

private:
    ModelListing(CatalogueSnapshot snapshot, QStringList faults);

    CatalogueSnapshot snapshotValue;
    QStringList faultsValue;
};
