#pragma once

#include "catalogue/ParsedModel.h"

#include <QString>

// lowercased publisher + "/" + lowercased repo: the id LM Studio's server reports for a loaded model,
// and the text a click on a model row copies.
QString loadedModelKey(const ParsedModel& model);
