/*
 * Reads a model's format, quantisation, display name and family out of its names, falling back to
 * hub tags and then to the folder's files for the format. parseModelNames drives it: the repo is
 * cut at hyphens, format and quantisation tokens are taken out, and the rest is split before its
 * first digit and prettified. Token patterns are compiled once and shared by the process, while
 * their matchers belong to one thread. FolderFormatReader holds the state of a folder check, so
 * that formatFromFolder and a caller's own walk can apply one rule.
 */
#include "catalogue/NameParser.h"

#include "catalogue/FolderWalk.h"
#include "catalogue/ParsedModel.h"
#include "catalogue/TextRules.h"

#include <QFile>

#include <unicode/regex.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <unordered_map>

namespace {

// A pattern compiled once for the process. Matchers are not thread-safe, so each thread keeps its own,
// reset to every new token.
class TokenPattern {
public:
    explicit TokenPattern(const char16_t* source)
    {
        UErrorCode status = U_ZERO_ERROR;
        pattern.reset(icu::RegexPattern::compile(icu::UnicodeString(source), 0, status));
        if (U_FAILURE(status))
            pattern.reset();
    }

    // True when the pattern matches the whole token (not merely a prefix, and not before a final newline).
    bool matchesWhole(const QString& token) const
    {
        // A pattern that failed to compile matches no token, so its rule simply does not apply.
        if (!pattern)
            return false;
        // Keyed by the pattern's address, and entries are never dropped: a pattern with a shorter
        // life than the thread would leave a stale matcher behind. The ones below are function
        // statics.
        thread_local std::unordered_map<const icu::RegexPattern*, std::unique_ptr<icu::RegexMatcher>> matchers;
        std::unique_ptr<icu::RegexMatcher>& matcher = matchers[pattern.get()];
        UErrorCode status = U_ZERO_ERROR;
        if (!matcher) {
            matcher.reset(pattern->matcher(status));
            if (U_FAILURE(status)) {
                matcher.reset();
                return false;
            }
        }
        // Borrows token's UTF-16 units instead of copying them; false says that the length, not a
        // terminator, marks the end.
        const icu::UnicodeString text(false, reinterpret_cast<const UChar*>(token.utf16()), int32_t(token.size()));
        matcher->reset(text);
        const bool matched = matcher->matches(status);
        matcher->reset(icu::UnicodeString());   // the text above is an alias of token
        return U_SUCCESS(status) && matched;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern;
};

const TokenPattern& bitsPattern()
{
    static const TokenPattern pattern(u"\\d{1,2}bit");
    return pattern;
}
const TokenPattern& qQuantPattern()
{
    // Meant for lowercased text: q4_k_m and q8 match, q4km does not.
    static const TokenPattern pattern(u"q\\d+(_[a-z0-9]+)*");
    return pattern;
}
const TokenPattern& intQuantPattern()
{
    static const TokenPattern pattern(u"int\\d+");
    return pattern;
}
const TokenPattern& plainNumberPattern()
{
    static const TokenPattern pattern(u"[0-9]+(\\.[0-9]+)?");
    return pattern;
}
const TokenPattern& numberWithUnitPattern()
{
    static const TokenPattern pattern(u"[0-9]+[a-zA-Z]+");
    return pattern;
}
const TokenPattern& letterNumberLettersPattern()
{
    static const TokenPattern pattern(u"[a-zA-Z]\\d+[a-zA-Z]+");
    return pattern;
}

bool isOneOf(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text == QLatin1String(word))
            return true;
    }
    return false;
}

// t without a trailing ".cpp" (tested case-insensitively), counted in user-perceived characters.
QStringList clustersWithoutCppSuffix(const QString& token)
{
    QStringList clusters = graphemeClusters(token);
    // A token that is just .cpp has exactly four characters and leaves none, so callers must cope
    // with an empty list.
    if (lowercased(token).endsWith(QLatin1String(".cpp")) && clusters.size() >= 4)
        clusters.resize(clusters.size() - 4);
    return clusters;
}

std::optional<QString> formatOfName(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    // A name whose only dot comes first has no extension: .gguf gives none, while owl.Q4.gguf is
    // judged by its last dot.
    if (!dot || dot == name)
        return std::nullopt;
    const QString extension = lowercased(QFile::decodeName(dot + 1));
    if (extension == QLatin1String("gguf"))
        return QStringLiteral("GGUF");
    if (extension == QLatin1String("safetensors"))
        return QStringLiteral("safetensors");
    return std::nullopt;
}

}   // namespace

std::optional<QString> formatFromName(const QString& publisher, const QString& repo)
{
    // The space keeps a word from forming across the two names, as in "gg" and "uf". When both
    // words occur, GGUF wins because it is tested first.
    const QString text = lowercased(publisher + QLatin1Char(' ') + repo);
    if (text.contains(QLatin1String("gguf")))
        return QStringLiteral("GGUF");
    if (text.contains(QLatin1String("mlx")))
        return QStringLiteral("MLX");
    return std::nullopt;
}

std::optional<QString> formatOfToken(const QString& token)
{
    const QString l = lowercased(token);
    if (l == QLatin1String("gguf"))
        return QStringLiteral("GGUF");
    if (l == QLatin1String("mlx"))
        return QStringLiteral("MLX");
    return std::nullopt;
}

std::optional<QString> quantLabel(const QString& token)
{
    const QString l = lowercased(token);
    // Labels get one spelling whatever the case of the token: 4BIT becomes 4bit, q4_k_m becomes
    // Q4_K_M.
    if (bitsPattern().matchesWhole(l))
        return l;
    if (qQuantPattern().matchesWhole(l))
        return uppercased(token);
    if (isOneOf(l, {"bf16", "fp16", "f16", "f32", "b16"}))
        return uppercased(l);
    if (intQuantPattern().matchesWhole(l))
        return uppercased(l);
    return std::nullopt;
}

std::optional<QString> formatFromTags(const QStringList& tags)
{
    // A gguf tag settles the format wherever it stands, but mlx must wait for the end of the list
    // in case gguf follows. The tags safetensors, mlx give MLX, since safetensors ranks last.
    bool hasMlx = false;
    bool hasSafetensors = false;
    for (const QString& tag : tags) {
        const QString l = lowercased(tag);
        if (l == QLatin1String("gguf"))
            return QStringLiteral("GGUF");
        hasMlx = hasMlx || l == QLatin1String("mlx");
        hasSafetensors = hasSafetensors || l == QLatin1String("safetensors");
    }
    if (hasMlx)
        return QStringLiteral("MLX");
    if (hasSafetensors)
        return QStringLiteral("safetensors");
    return std::nullopt;
}

std::optional<QString> formatFromFolder(const QString& path)
{
    return formatFromFolder(QFile::encodeName(path));
}

bool FolderFormatReader::see(const char* name)
{
    if (found || seen >= formatFolderEntryLimit)
        return false;
    ++seen;
    // Only GGUF ends the search early; a .safetensors name is just noted, since a .gguf may still
    // come. The 400th name is examined too, and then the answer is false.
    const std::optional<QString> format = formatOfName(name);
    if (format && *format == QLatin1String("GGUF"))
        found = format;
    else if (format)
        sawSafetensors = true;
    return !found && seen < formatFolderEntryLimit;
}

std::optional<QString> FolderFormatReader::format() const
{
    if (found)
        return found;
    if (sawSafetensors)
        return QStringLiteral("safetensors");
    return std::nullopt;
}

std::optional<QString> formatFromFolder(const QByteArray& nativePath)
{
    FolderFormatReader reader;
    walkFolderTree(nativePath, false, [&reader](const WalkEntry& entry) { return reader.see(entry.name.constData()); });
    return reader.format();
}

QStringList splitAtFirstDigit(const QString& token)
{
    if (token.isEmpty())
        return {token};
    const QStringList clusters = graphemeClusters(token);
    if (!isLetter(clusters.first()))
        return {token};
    // Counts UTF-16 units, which left and mid need, while index counts characters. For Owl3 both
    // reach 3, giving Owl and 3.
    qsizetype offset = 0;
    for (qsizetype index = 0; index < clusters.size(); ++index) {
        if (hasNumericValue(clusters.at(index))) {
            if (index < 3)
                return {token};
            return {token.left(offset), token.mid(offset)};
        }
        offset += clusters.at(index).size();
    }
    return {token};
}

QString prettifyToken(const QString& token)
{
    const QString l = lowercased(token);
    if (isOneOf(l, {"it", "vl", "moe", "sft", "dpo", "rm", "rlhf", "ft", "gguf", "mlx", "vlm"}))
        return uppercased(l);
    if (plainNumberPattern().matchesWhole(token))
        return token;
    // 8b becomes 8B and a3b becomes A3B.
    if (numberWithUnitPattern().matchesWhole(token) || letterNumberLettersPattern().matchesWhole(token))
        return uppercased(token);

    const QStringList clusters = clustersWithoutCppSuffix(token);
    if (clusters.isEmpty())
        return QString();
    if (clusters.size() > 1) {
        for (qsizetype index = 1; index < clusters.size(); ++index) {
            // A capital after the first character keeps the token's own spelling, so DeepMoss does
            // not become Deepmoss; a .cpp suffix is still left out.
            if (isUppercase(clusters.at(index)))
                return clusters.join(QString());
        }
    }
    return uppercased(clusters.first()) + lowercased(clusters.mid(1).join(QString()));
}

QString familyTagFor(const QString& token)
{
    QString run;
    for (const QString& cluster : clustersWithoutCppSuffix(token)) {
        if (!isLetter(cluster))
            break;
        run += cluster;
    }
    return run.isEmpty() ? QStringLiteral("model") : lowercased(run);
}

std::optional<QString> typeLabelFor(const std::optional<QString>& format, const std::optional<QString>& quant)
{
    if (format && quant)
        return *format + QLatin1Char(' ') + *quant;
    if (format)
        return format;
    return quant;
}

// For the repo Owl3-8B-Instruct-GGUF-Q4_K_M the name gives GGUF and the last token the
// quantisation. Owl3, 8B and Instruct remain and become the parts Owl, 3, 8B and Instruct, so the
// display name is "Owl 3 8B Instruct", the family "owl" and the label "GGUF Q4_K_M".
ParsedNames parseModelNames(const QString& publisher, const QString& repo, const QByteArray& nativePath,
                            const std::optional<QStringList>& tags,
                            const std::function<std::optional<QString>()>& folderFormat)
{
    std::optional<QString> format = formatFromName(publisher, repo);
    std::optional<QString> quant;
    QStringList remaining;
    for (const QString& token : repo.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
        // Every format or quantisation token is kept out of the display name, though only the
        // first quantisation counts and a format already found stays.
        if (std::optional<QString> tokenFormat = formatOfToken(token)) {
            if (!format)
                format = std::move(tokenFormat);
        } else if (std::optional<QString> label = quantLabel(token)) {
            if (!quant)
                quant = std::move(label);
        } else {
            remaining.append(token);
        }
    }

    if (!format && tags)
        format = formatFromTags(*tags);
    // Comes last because it may have to read the disk. A given folderFormat is final: when it
    // finds none, formatFromFolder is not tried.
    if (!format)
        format = folderFormat ? folderFormat() : formatFromFolder(nativePath);

    QStringList parts;
    for (const QString& token : std::as_const(remaining))
        parts.append(splitAtFirstDigit(token));

    QStringList pretty;
    pretty.reserve(parts.size());
    for (const QString& part : std::as_const(parts))
        pretty.append(prettifyToken(part));

    ParsedNames names;
    names.displayName = pretty.join(QLatin1Char(' '));
    // No parts are left when every token was a format or quantisation; the repo itself then gives
    // the family, so GGUF-4bit yields "gguf".
    names.familyTag = familyTagFor(parts.isEmpty() ? repo : parts.first());
    names.typeLabel = typeLabelFor(format, quant);
    return names;
}
