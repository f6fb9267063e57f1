#pragma once

#include "catalogue/ParsedModel.h"

#include <QString>

// The text a click on a model row copies. For Ollama's models their key as Ollama users type it
// (ollamaModelKey); for the others lowercased publisher + "/" + lowercased repo, which is also one of the
// forms in which LM Studio's server names a loaded model (LoadedModelMatch.h has them all).
QString loadedModelKey(const ParsedModel& model);
