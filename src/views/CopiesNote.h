#pragma once

#include "catalogue/ModelEntry.h"
#include "platform/AttributedText.h"

#include <QList>
#include <QString>

// The note a model row shows when another store keeps the same weights: "also in Ollama", "also in LM
// Studio", "also in HF" (stores joined by ", " when there are several), and its tooltip, one location
// per line. Pure functions; empty for no copies.
AttributedText copiesNoteText(const QList<CopyElsewhere>& copies, bool highlighted);
QString copiesNoteToolTip(const QList<CopyElsewhere>& copies);
