/*
 * Fills a model record from the given names and path, leaving the derived names to
 * parseModelNames, and supplies the display names of the stores.
 */
#include "catalogue/ParsedModel.h"

#include "catalogue/NameParser.h"

#include <QFile>

ParsedModel::ParsedModel(const QString& publisher, const QString& repo, const QString& fullPath, Source source,
                         const std::optional<QStringList>& tags, const QByteArray& nativePath,
                         const std::function<std::optional<QString>()>& folderFormat)
    : publisherValue(publisher), repoValue(repo), fullPathValue(fullPath),
      nativePathValue(nativePath.isEmpty() ? QFile::encodeName(fullPath) : nativePath), sourceValue(source)
{
    // Takes the member rather than the parameter, so the encoded fullPath stands in when no native
    // path was given.
    ParsedNames names = parseModelNames(publisher, repo, nativePathValue, tags, folderFormat);
    familyTagValue = std::move(names.familyTag);
    displayNameValue = std::move(names.displayName);
    typeLabelValue = std::move(names.typeLabel);
}

QString storeName(Source source)
{
    // Having no default lets compilers warn when a new Source lacks a case.
    switch (source) {
    case Source::lmStudio:
        return QStringLiteral("LM Studio");
    case Source::huggingFace:
        return QStringLiteral("Hugging Face");
    case Source::ollama:
        break;
    }
    return QStringLiteral("Ollama");
}
