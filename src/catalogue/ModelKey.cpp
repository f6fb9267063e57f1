/*
 * Leaves Ollama models to their own key rule and joins publisher and repo for all others.
 */
#include "catalogue/ModelKey.h"

#include "catalogue/OllamaStore.h"
#include "catalogue/TextRules.h"

QString loadedModelKey(const ParsedModel& model)
{
    if (model.source() == Source::ollama)
        return ollamaModelKey(model);
    return lowercased(model.publisher()) + QLatin1Char('/') + lowercased(model.repo());
}
