/*
 * Builds the short note and the longer tooltip from the same list of copies. The note names each
 * store once, while the tooltip keeps a line for every copy.
 */
#include "views/CopiesNote.h"

#include "platform/Colors.h"
#include "platform/Fonts.h"

namespace {

// The store's name, the hub's short, so the note leaves room for the title.
QString shortStoreName(Source source)
{
    return source == Source::huggingFace ? QStringLiteral("HF") : storeName(source);
}

}   // namespace

AttributedText copiesNoteText(const QList<CopyElsewhere>& copies, bool highlighted)
{
    if (copies.isEmpty())
        return {};
    QStringList stores;
    for (const CopyElsewhere& copy : copies) {
        const QString name = shortStoreName(copy.source);
        // Stores keep the order of their first copy. Two hub copies alone read "also in HF", yet
        // give two tooltip lines.
        if (!stores.contains(name))
            stores.append(name);
    }
    return AttributedText(
        TextRun{QStringLiteral("also in ") + stores.join(QStringLiteral(", ")), Fonts::system(10),
                highlighted ? Colors::withAlpha(Colors::selectedMenuItemText(), 0.7) : Colors::tertiaryLabel()});
}

QString copiesNoteToolTip(const QList<CopyElsewhere>& copies)
{
    QStringList lines;
    for (const CopyElsewhere& copy : copies)
        lines.append(storeName(copy.source) + QStringLiteral(": ") + copy.location);
    // Joining puts no newline after the last line, and an empty list gives an empty string.
    return lines.join(QLatin1Char('\n'));
}
