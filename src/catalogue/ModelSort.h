#pragma once

#include "catalogue/ModelEntry.h"
#include "catalogue/ParsedModel.h"

#include <QList>
#include <QString>

#include <functional>

// The catalogue order (SortMode::name): familyTag + " " + lowercased displayName, compared code point
// by code point after canonical composition, so "corvid 3" comes before "corvid instruct" and a name
// typed decomposed sorts with its composed twin.
QString nameSortKey(const ParsedModel& model);

// Strict order on two keys from nameSortKey (for sorting lists of other records by their model).
bool nameKeyLess(const QString& a, const QString& b);

// The positions 0 … count - 1 in the catalogue order of their models (modelAt(position)), stable:
// models with equal keys keep their order. Each key is composed once, not on every comparison.
QList<qsizetype> nameOrder(qsizetype count, const std::function<const ParsedModel&(qsizetype)>& modelAt);

// Stable: models (entries) with equal keys keep their order in the list.
void sortByName(QList<ParsedModel>& models);
void sortByName(QList<ModelEntry>& entries);
