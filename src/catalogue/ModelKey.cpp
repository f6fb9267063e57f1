#include "catalogue/ModelKey.h"

#include "catalogue/TextRules.h"

QString loadedModelKey(const ParsedModel& model)
{
    return lowercased(model.publisher()) + QLatin1Char('/') + lowercased(model.repo());
}
