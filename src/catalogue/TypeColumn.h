#pragma once

#include "catalogue/ModelEntry.h"

#include <QString>

#include <optional>

// What a Local row shows between its name and its size.
struct TypeColumn {
    std::optional<QString> text;   // none: the column is empty
    // A state of the model ("downloading", "incomplete") rather than its format: drawn in the
    // secondary colour, so it reads as news about the row rather than a property of the model.
    bool isStatus = false;

    friend bool operator==(const TypeColumn&, const TypeColumn&) = default;
};

// A hub repository that is not a finished model shows "downloading" while this app fetches it, else
// "incomplete"; one whose snapshot holds GGUF weights shows their quantisations ("GGUF · Q4_K_M, Q8_0");
// every other model its type label. Pure.
TypeColumn typeColumnOf(const ModelEntry& entry);
