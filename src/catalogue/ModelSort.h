#pragma once

#include "catalogue/ParsedModel.h"

#include <QList>
#include <QString>

// The catalogue order (SortMode::name): familyTag + " " + lowercased displayName, compared code point
// by code point after canonical composition, so "corvid 3" comes before "corvid instruct" and a name
// typed decomposed sorts with its composed twin.
QString nameSortKey(const ParsedModel& model);

// Strict order on two keys from nameSortKey (for sorting lists of other records by their model).
bool nameKeyLess(const QString& a, const QString& b);

// Stable: models with equal keys keep their order in the list.
void sortByName(QList<ParsedModel>& models);
