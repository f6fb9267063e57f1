#include "catalogue/GgufLabel.h"

#include "catalogue/NameParser.h"
#include "catalogue/TextRules.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

// The file name without ".gguf" and without the "-00001-of-00003" suffix of a split file.
QString ggufStem(const QString& name)
{
    QString stem = name.chopped(QLatin1String(".gguf").size());
    const QStringList parts = stem.split(QLatin1Char('-'));
    if (parts.size() >= 4 && isAsciiDigits(parts.at(parts.size() - 3)) &&
        lowercased(parts.at(parts.size() - 2)) == QLatin1String("of") && isAsciiDigits(parts.last())) {
        stem = parts.mid(0, parts.size() - 3).join(QLatin1Char('-'));
    }
    return stem;
}

// The parser's quantisation label of one name part, also for the i-quants (IQ4_XS) the parser's
// Q pattern reads once their leading "I" is set aside.
std::optional<QString> quantOfPart(const QString& part)
{
    if (std::optional<QString> label = quantLabel(part))
        return label;
    if (part.size() > 2 && (part.front() == QLatin1Char('i') || part.front() == QLatin1Char('I'))) {
        const std::optional<QString> label = quantLabel(part.mid(1));
        if (label && label->startsWith(QLatin1Char('Q')))
            return QLatin1Char('I') + *label;
    }
    return std::nullopt;
}

}   // namespace

std::optional<QString> ggufQuantisation(const QString& fileName)
{
    QString separated = ggufStem(fileName);
    separated.replace(QLatin1Char('.'), QLatin1Char('-'));
    const QStringList parts = separated.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (std::optional<QString> label = quantOfPart(*it))
            return label;
    }
    return std::nullopt;
}

QString ggufLabel(const QString& fileName)
{
    return ggufQuantisation(fileName).value_or(ggufStem(fileName));
}

QStringList ggufQuantisations(const QStringList& fileNames)
{
    QStringList labels;
    for (const QString& name : fileNames) {
        if (!lowercased(name).endsWith(QLatin1String(".gguf")) || isProjectorFile(name))
            continue;
        if (std::optional<QString> label = ggufQuantisation(name); label && !labels.contains(*label))
            labels.append(*label);
    }
    std::sort(labels.begin(), labels.end(),
              [](const QString& a, const QString& b) { return compareCodePoints(a, b) < 0; });
    return labels;
}

bool isProjectorFile(const QString& fileName)
{
    const QString lower = lowercased(fileName);
    return lower.startsWith(QLatin1String("mmproj")) && lower.endsWith(QLatin1String(".gguf"));
}
