#pragma once

#include <QString>
#include <QStringList>

// Every case mapping and text comparison of the program goes through here, over ICU, so that the
// name parser, the sort and the search filter agree on what a character, a letter or a lower case is.
// All functions are pure and safe to call from any thread.

// Full Unicode case mapping in the root locale (independent of the user's locale): "ß" uppercases to
// "SS", a Greek capital sigma at the end of a word lowercases to "ς".
QString lowercased(const QString& text);
QString uppercased(const QString& text);

// Canonical composition (NFC).
QString canonicalComposition(const QString& text);

// Compares code point by code point after NFC; negative, zero or positive. (QString's own comparison
// goes by UTF-16 units, which orders characters outside the BMP before U+E000…U+FFFF.)
int compareCodePoints(const QString& a, const QString& b);
// The same for texts that are already in NFC (for sorting with keys prepared once).
int compareCodePointsOfComposed(const QString& a, const QString& b);

// User-perceived characters (extended grapheme clusters).
QStringList graphemeClusters(const QString& text);

// Unicode white space, line breaks included.
bool isWhitespace(char32_t codePoint);
QString trimmedWhitespace(const QString& text);
QStringList splitOnWhitespace(const QString& text);   // empty pieces dropped

// Non-empty and made of the ASCII digits 0-9 only.
bool isAsciiDigits(const QString& text);

// Properties of one user-perceived character (a cluster from graphemeClusters).
bool isLetter(const QString& cluster);   // general category L of its base character
bool hasNumericValue(const QString& cluster);   // its base character has a Unicode numeric value (9, ², ½, 千)
bool isUppercase(const QString& cluster);   // Uppercase property; for a longer cluster: uppercasing
                                            // leaves it unchanged and lowercasing changes it
