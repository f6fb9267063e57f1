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

// A model's format and quantisation as every store's rows and `--list` name them, by the name rules'
// form "GGUF Q4_K_M": for a model whose GGUF weights tell their quantisations (ModelEntry::
// quantisations), "GGUF " and those, joined by ", " ("GGUF Q4_K_M, Q8_0"); else its type label (an
// Ollama model's reads "GGUF Q4_K_M" by its name or config). None when neither is known. Pure.
std::optional<QString> formatLabelOf(const ModelEntry& entry);

// A hub repository that is not a finished model shows "downloading" while this app fetches it, else
// "incomplete"; every other model its formatLabelOf. Pure.
TypeColumn typeColumnOf(const ModelEntry& entry);
