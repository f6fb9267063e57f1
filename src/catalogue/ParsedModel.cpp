#include "catalogue/ParsedModel.h"

#include "catalogue/NameParser.h"

ParsedModel::ParsedModel(const QString& publisher, const QString& repo, const QString& fullPath, Source source,
                         const std::optional<QStringList>& tags)
    : publisherValue(publisher), repoValue(repo), fullPathValue(fullPath), sourceValue(source)
{
    ParsedNames names = parseModelNames(publisher, repo, fullPath, tags);
    familyTagValue = std::move(names.familyTag);
    displayNameValue = std::move(names.displayName);
    typeLabelValue = std::move(names.typeLabel);
}
