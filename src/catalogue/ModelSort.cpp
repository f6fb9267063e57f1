/*
 * Sorts by computing one composed key per model, ordering positions by those keys and then
 * rebuilding the list in that order. Both sortByName overloads go through nameOrder, which reaches
 * models only by position, so a list of other records can be ordered by the model each one holds.
 */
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

QList<qsizetype> nameOrder(qsizetype count, const std::function<const ParsedModel&(qsizetype)>& modelAt)
{
    std::vector<QString> keys;
    keys.reserve(std::size_t(count));
    for (qsizetype position = 0; position < count; ++position)
        keys.push_back(canonicalComposition(nameSortKey(modelAt(position))));
    QList<qsizetype> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
        // Expects composed text, which the loop above has made of each key. Only order is moved,
        // so keys[a] still belongs to position a.
        return compareCodePointsOfComposed(keys[std::size_t(a)], keys[std::size_t(b)]) < 0;
    });
    return order;
}

namespace {

template <typename Item> QList<Item> inOrder(const QList<Item>& items, const QList<qsizetype>& order)
{
    QList<Item> sorted;
    sorted.reserve(items.size());
    for (const qsizetype index : order)
        sorted.append(items.at(index));
    return sorted;
}

}   // namespace

void sortByName(QList<ParsedModel>& models)
{
    // The sorted copy is complete before it is assigned, so the references handed to nameOrder
    // stay valid.
    models = inOrder(models,
                     nameOrder(models.size(), [&models](qsizetype i) -> const ParsedModel& { return models.at(i); }));
}

void sortByName(QList<ModelEntry>& entries)
{
    entries = inOrder(entries, nameOrder(entries.size(), [&entries](qsizetype i) -> const ParsedModel& {
                          return entries.at(i).model;
                      }));
}
