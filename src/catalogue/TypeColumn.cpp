/*
 * Picks the one text of a row by precedence: an unfinished state hides the format, and
 * quantisations hide the type label.
 */
#include "catalogue/TypeColumn.h"

TypeColumn typeColumnOf(const ModelEntry& entry)
{
    switch (entry.completion) {
    case ModelEntry::Completion::downloading:
        return TypeColumn{QStringLiteral("downloading"), true};
    case ModelEntry::Completion::incomplete:
        return TypeColumn{QStringLiteral("incomplete"), true};
    case ModelEntry::Completion::complete:
        break;
    }
    if (!entry.quantisations.isEmpty())
        return TypeColumn{QStringLiteral("GGUF · ") + entry.quantisations.join(QStringLiteral(", ")), false};
    return TypeColumn{entry.model.typeLabel(), false};
}
