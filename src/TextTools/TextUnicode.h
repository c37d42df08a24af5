#pragma once
#include <QList>
#include <QString>
#include <QStringView>

// The Unicode rules the text tools share, through ICU: user-perceived
// characters (extended grapheme clusters), canonical equivalence, character
// properties and the locale-independent full case mappings.
// Everything here is pure and safe on any thread.
namespace TextUnicode {

// Starts of the grapheme clusters of `text` in UTF-16 offsets, followed by
// text.size() (so cluster k spans [b[k], b[k+1])). Empty text gives {0}.
QList<qsizetype> graphemeBoundaries(QStringView text);
// The clusters themselves.
QList<QStringView> graphemes(QStringView text);
qsizetype graphemeCount(QStringView text);

// NFC; text that already is NFC comes back without copying its characters.
QString nfc(const QString& text);
bool canonicallyEqual(const QString& a, const QString& b);

// Full, locale-independent case mappings (ß upper-cases to SS).
QString upper(QStringView text);
QString lower(QStringView text);

// Properties of the first code point of a character.
char32_t firstCodePoint(QStringView character);
bool isLetter(QStringView character);     // Alphabetic
bool isNumber(QStringView character);     // Numeric_Type other than None
bool isWhitespace(QStringView character); // White_Space
// Case classes of a whole character.
bool isCased(QStringView character);
bool isUpperCase(QStringView character);
bool isLowerCase(QStringView character);

// Tab or general category Zs: what trimming and blank-line tests remove.
bool isHorizontalSpace(char32_t codePoint);
QStringView trimmedHorizontalSpace(QStringView text);

// Lines of a text cut at every line feed that is not the second half of a
// CR LF pair; k such line feeds give k + 1 lines (empty ones included).
QList<QStringView> splitLines(QStringView text);

} // namespace TextUnicode
