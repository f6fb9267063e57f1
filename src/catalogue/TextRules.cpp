/*
 * Cases, composes, compares, splits and classifies text by handing QString's own UTF-16 buffer to
 * ICU, so no text is converted on the way in. Comparison composes both sides first and then orders
 * their code points; the property checks look at the pieces that graphemeClusters cuts. No return
 * type can carry an error, so a failing ICU call gives back the input or a coarser split. The one
 * thing kept between calls is a break iterator for each thread.
 */
#include "catalogue/TextRules.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Borrows the string's buffer: the pointer holds only while text lives unchanged, and the length
// has to be passed beside it.
const UChar* units(const QString& text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// The first try gives the result as many units as the input. If that is too few, ICU reports the
// length it needs and a second pass uses it: "ß" gets 1 unit, overflows with length 2 and is
// mapped again into 2.
QString mapCase(const QString& text, CaseMapping mapping)
{
    if (text.isEmpty())
        return text;
    QString result(text.size(), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name means the root locale; a null pointer would select the default locale
    // of the process.
    int32_t length = mapping(reinterpret_cast<UChar*>(result.data()), int32_t(result.size()), units(text),
                             int32_t(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Full mappings can grow the text ("ß" → "SS").
        result.resize(length);
        // ICU functions return at once when given a failed status, so the overflow must be cleared
        // before the second pass.
        status = U_ZERO_ERROR;
        length = mapping(reinterpret_cast<UChar*>(result.data()), int32_t(result.size()), units(text),
                         int32_t(text.size()), "", &status);
    }
    // A result that fills the buffer exactly leaves no room for a terminator; ICU then sets a
    // warning, which U_FAILURE does not count.
    if (U_FAILURE(status))
        return text;
    // The buffer started uninitialised, so units beyond the mapped length are cut off.
    result.resize(length);
    return result;
}

// Joins a leading surrogate pair into one code point. A lone surrogate comes back as it is, and an
// empty cluster gives 0.
char32_t firstCodePoint(const QString& cluster)
{
    if (cluster.isEmpty())
        return 0;
    const char16_t first = cluster.at(0).unicode();
    if (QChar::isHighSurrogate(first) && cluster.size() > 1 && QChar::isLowSurrogate(cluster.at(1).unicode()))
        return QChar::surrogateToUcs4(first, cluster.at(1).unicode());
    return first;
}

// Two units are one code point only as a surrogate pair: "e" with a combining accent also has two
// units but counts as longer.
bool isSingleCodePoint(const QString& cluster)
{
    return cluster.size() == 1 || (cluster.size() == 2 && QChar::isHighSurrogate(cluster.at(0).unicode()));
}

}   // namespace

QString lowercased(const QString& text)
{
    return mapCase(text, &u_strToLower);
}

QString uppercased(const QString& text)
{
    return mapCase(text, &u_strToUpper);
}

QString canonicalComposition(const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text;
    const icu::UnicodeString source(false, units(text), int32_t(text.size()));   // read-only alias
    // Text that is already composed, the common case, is returned as it is. For "e" followed by
    // U+0301 the span stops short of the length 2, and normalize makes the single unit U+00E9.
    const int32_t prefix = nfc->spanQuickCheckYes(source, status);
    if (U_FAILURE(status) || prefix == source.length())
        return text;
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status))
        return text;
    return QString(reinterpret_cast<const QChar*>(normalized.getBuffer()), normalized.length());
}

int compareCodePointsOfComposed(const QString& a, const QString& b)
{
    // The last argument asks for code point order: U+1F600 starts with the unit D83D and would
    // sort before U+E000 by units, but comes after it here.
    const int32_t order = u_strCompare(units(a), int32_t(a.size()), units(b), int32_t(b.size()), true);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareCodePoints(const QString& a, const QString& b)
{
    return compareCodePointsOfComposed(canonicalComposition(a), canonicalComposition(b));
}

// The pieces joined in order give the text back, on the fallback paths too.
QStringList graphemeClusters(const QString& text)
{
    QStringList clusters;
    if (text.isEmpty())
        return clusters;
    // Printable ASCII breaks between every two characters (only CR LF and controls need the rules).
    const bool printableAscii =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    if (printableAscii) {
        clusters.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i)
            clusters.append(text.mid(i, 1));
        return clusters;
    }
    // One iterator per thread: creating one loads rules and costs far more than a short name.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failed creation leaves null for the life of the thread and is not tried again.
        return U_SUCCESS(status) ? std::move(created) : nullptr;
    }();
    // Without an iterator each UTF-16 unit becomes a piece, which parts surrogate pairs.
    if (!iterator) {
        for (qsizetype i = 0; i < text.size(); ++i)
            clusters.append(text.mid(i, 1));
        return clusters;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUChars(&utext, units(text), text.size(), &status);
    iterator->setText(&utext, status);
    if (U_FAILURE(status)) {
        utext_close(&utext);
        clusters.append(text);
        return clusters;
    }
    int32_t start = iterator->first();
    // The boundaries are offsets in UTF-16 units, so they serve as positions for mid without
    // conversion.
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next())
        clusters.append(text.mid(start, end - start));
    // The iterator keeps a pointer to the text: detach it before the text goes away.
    iterator->setText(icu::UnicodeString());
    utext_close(&utext);
    return clusters;
}

bool isWhitespace(char32_t codePoint)
{
    return u_isUWhiteSpace(UChar32(codePoint));
}

// Narrows the half-open range [first, last) of code points: "  a " ends at [2, 3). Text of white
// space alone ends with first equal to last and gives an empty string.
QString trimmedWhitespace(const QString& text)
{
    const QList<uint> codePoints = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = codePoints.size();
    while (first < last && isWhitespace(codePoints.at(first)))
        ++first;
    while (last > first && isWhitespace(codePoints.at(last - 1)))
        --last;
    if (first == 0 && last == codePoints.size())
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()) + first, last - first);
}

QStringList splitOnWhitespace(const QString& text)
{
    QStringList pieces;
    QString current;
    for (const uint codePoint : text.toUcs4()) {
        if (isWhitespace(codePoint)) {
            // The exchange empties current, so the next white space of a run adds no piece.
            if (!current.isEmpty())
                pieces.append(std::exchange(current, QString()));
        } else {
            const char32_t value = codePoint;
            current += QString::fromUcs4(&value, 1);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

bool isAsciiDigits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                          [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

bool isLetter(const QString& cluster)
{
    // The mask covers all the letter categories, so letters without case count too.
    return !cluster.isEmpty() && (U_GET_GC_MASK(UChar32(firstCodePoint(cluster))) & U_GC_L_MASK) != 0;
}

bool hasNumericValue(const QString& cluster)
{
    // Compared with ICU's marker for no value, not with zero, so that "0" counts as numeric.
    return !cluster.isEmpty() && u_getNumericValue(UChar32(firstCodePoint(cluster))) != U_NO_NUMERIC_VALUE;
}

bool isUppercase(const QString& cluster)
{
    if (cluster.isEmpty())
        return false;
    if (isSingleCodePoint(cluster))
        return u_hasBinaryProperty(UChar32(firstCodePoint(cluster)), UCHAR_UPPERCASE);
    // The second test rejects clusters without case, such as a digit with a combining mark, which
    // both mappings leave unchanged.
    return uppercased(cluster) == cluster && lowercased(cluster) != cluster;
}
