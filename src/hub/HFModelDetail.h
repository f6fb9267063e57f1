#pragma once

#include <QList>
#include <QString>

#include <optional>

// One repository of the hub. Decoded by decodeModelDetail (HubJson.h); never encoded.
struct HFModelDetail {
    // One file of the repository.
    struct Sibling {
        QString rfilename;   // path relative to the repository root; may hold "/" for subfolders

        friend bool operator==(const Sibling&, const Sibling&) = default;
    };

    std::optional<QString> sha;   // the repository's current commit
    std::optional<qint64> usedStorage;   // the repository's size in bytes
    std::optional<QList<Sibling>> siblings;   // every file; an empty list is not the same as absent

    friend bool operator==(const HFModelDetail&, const HFModelDetail&) = default;
};
