#include "catalogue/ModelSort.h"

#include "catalogue/TextRules.h"

#include <algorithm>
#include <numeric>
#include <vector>

QString nameSortKey(const ParsedModel& model)
{
    return model.familyTag() + QLatin1Char(' ') + lowercased(model.displayName());
}

bool nameKeyLess(const QString& a, const QString& b)
{
    return compareCodePoints(a, b) < 0;
}

void sortByName(QList<ParsedModel>& models)
{
    // Normalise every key once instead of on every comparison.
    std::vector<QString> keys;
    keys.reserve(std::size_t(models.size()));
    for (const ParsedModel& model : std::as_const(models))
        keys.push_back(canonicalComposition(nameSortKey(model)));
    std::vector<qsizetype> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
        return compareCodePointsOfComposed(keys[std::size_t(a)], keys[std::size_t(b)]) < 0;
    });
    QList<ParsedModel> sorted;
    sorted.reserve(models.size());
    for (const qsizetype index : order)
        sorted.append(models.at(index));
    models = std::move(sorted);
}
