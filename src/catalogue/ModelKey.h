#pragma once

#include "catalogue/ParsedModel.h"

#include <QString>

// lowercased publisher + "/" + lowercased repo: the text a click on a model row copies, and one of the
// forms in which LM Studio's server names a loaded model (LoadedModelMatch.h has them all).
QString loadedModelKey(const ParsedModel& model);
