/*
 * Reduces both sides of the match to lower-cased "publisher/name" text, so that asking whether a
 * model is loaded becomes a set lookup: loadedEntryKey builds the keys from server answers, and
 * isListedAsLoaded builds the candidates from a scanned model.
 */
#include "catalogue/LoadedModelMatch.h"

#include "catalogue/NameParser.h"
#include "catalogue/TextRules.h"

#include <QStringList>

QString loadedEntryKey(const QString& publisher, const QString& id)
{
    const QStringList parts = lowercased(id).split(QLatin1Char('/'));
    const bool prefixed = parts.size() > 1;
    QString name = prefixed ? parts.at(1) : parts.at(0);
    if (const qsizetype at = name.indexOf(QLatin1Char('@')); at >= 0)
        name.truncate(at);
    if (name.isEmpty())
        return {};
    return (prefixed ? parts.at(0) : lowercased(publisher)) + QLatin1Char('/') + name;
}

bool isListedAsLoaded(const QSet<QString>& loadedKeys, const ParsedModel& model)
{
    if (model.source() != Source::lmStudio || loadedKeys.isEmpty())
        return false;
    const QString publisher = lowercased(model.publisher());
    const QString repo = lowercased(model.repo());
    QStringList names{repo};
    // At most one token is dropped: "qwen-7b-4bit" is also tried as "qwen-7b", never as "qwen".
    // Requiring dash > 0 keeps the shortened name from being empty.
    if (const qsizetype dash = repo.lastIndexOf(QLatin1Char('-')); dash > 0) {
        const QString last = repo.mid(dash + 1);
        if (formatOfToken(last) || quantLabel(last))
            names.append(repo.left(dash));
    }
    for (const QString& name : std::as_const(names)) {
        if (loadedKeys.contains(publisher + QLatin1Char('/') + name) || loadedKeys.contains(QLatin1Char('/') + name))
            return true;
    }
    return false;
}
