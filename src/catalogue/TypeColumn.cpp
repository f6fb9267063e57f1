#include "catalogue/TypeColumn.h"

std::optional<QString> formatLabelOf(const ModelEntry& entry)
{
    if (!entry.quantisations.isEmpty())
        return QStringLiteral("GGUF ") + entry.quantisations.join(QStringLiteral(", "));
    return entry.model.typeLabel();
}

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
    return TypeColumn{formatLabelOf(entry), false};
}
