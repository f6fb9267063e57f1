/*
 * Filters models by a typed query through plain substring tests on lower-cased text. The tokens
 * from searchTokens and the texts from searchTexts are the two arguments matchesTokens takes:
 * tokens are joined by "and", texts by "or".
 */
#include "menustate/SearchMatching.h"

#include "catalogue/OllamaStore.h"
#include "catalogue/TextRules.h"

QStringList searchTokens(const QString& query)
{
    return splitOnWhitespace(lowercased(trimmedWhitespace(query)));
}

QStringList searchTexts(const ParsedModel& model)
{
    const QString publisher = lowercased(model.publisher());
    const QString repo = lowercased(model.repo());
    QStringList texts{publisher,
                      repo,
                      lowercased(model.displayName()),
                      model.familyTag(),
                      lowercased(model.typeLabel().value_or(QString())),
                      publisher + QLatin1Char('/') + repo};
    // Ollama's users know a model by the name they pull it with.
    if (model.source() == Source::ollama)
        texts.append(lowercased(ollamaModelKey(model)));
    return texts;
}

bool matchesTokens(const QStringList& tokens, const QStringList& texts)
{
    for (const QString& rawToken : tokens) {
        // Tokens are lower-cased again here, so raw ones work too; the texts are compared as
        // given.
        const QString token = lowercased(rawToken);
        // An empty token is skipped, so it cannot fail the match even when there are no texts.
        if (token.isEmpty())
            continue;
        bool found = false;
        for (const QString& text : texts) {
            if (text.contains(token)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

QString ownerOf(const QString& repoID)
{
    // Only the first slash splits: "a/b/c" gives the owner "a" and, from repoPartOf, "b/c".
    const qsizetype slash = repoID.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : repoID.left(slash);
}

QString repoPartOf(const QString& repoID)
{
    const qsizetype slash = repoID.indexOf(QLatin1Char('/'));
    return slash < 0 ? repoID : repoID.mid(slash + 1);
}
