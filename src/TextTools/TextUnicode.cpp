/*
 * Wraps ICU for splitting text into characters, normalising it, mapping its case and classifying
 * it. When an iterator, normaliser or case mapping isn't available, the functions fall back to
 * code units or unchanged text and report no error. graphemeBoundaries() carries the cluster list
 * and count, and the case tests combine Unicode properties with the mappings in mapCase().
 * Functions that return views point into their input, so the caller must keep that text alive.
 */
#include "TextTools/TextUnicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>

namespace {

// One character break iterator per thread: creating one loads rule tables.
icu::BreakIterator* characterIterator()
{
    // A break iterator holds a text and a position, so threads can't share one. The initialiser
    // runs at a thread's first call; if creation fails, that thread keeps a null iterator.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            it.reset();
        return it;
    }();
    return iterator.get();
}

const icu::Normalizer2* nfcNormalizer()
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this instance, so callers must not delete it.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

// The characters aren't zero-terminated; pass the view's length along with the pointer.
const UChar* uchars(QStringView text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

template <class Map>
QString mapCase(QStringView text, Map map)
{
    if (text.isEmpty())
        return {};
    // Starts with room for the source length, which is enough unless the mapping makes the text
    // longer.
    QString out(text.size(), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = map(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), uchars(text),
                         int32_t(text.size()), "", &status);
    // On overflow ICU returns the length it needs: "ß" in upper case needs 2 units where 1 was
    // offered. The second call gets that size and a reset status, since it would do nothing with a
    // failure still set.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(length);
        status = U_ZERO_ERROR;
        length = map(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), uchars(text), int32_t(text.size()),
                     "", &status);
    }
    if (U_FAILURE(status))
        return text.toString();
    // The mapped text can be shorter than the buffer, so the unused tail is cut off.
    out.resize(length);
    return out;
}

} // namespace

namespace TextUnicode {

QList<qsizetype> graphemeBoundaries(QStringView text)
{
    QList<qsizetype> bounds;
    if (text.isEmpty()) {
        bounds.append(0);
        return bounds;
    }
    bounds.reserve(text.size() + 1);
    // Pure ASCII without carriage returns is one character per code unit.
    bool simple = true;
    for (QChar c : text) {
        // A carriage return rules out the shortcut because CR LF forms one character.
        if (c.unicode() >= 0x80 || c.unicode() == u'\r') {
            simple = false;
            break;
        }
    }
    icu::BreakIterator* it = simple ? nullptr : characterIterator();
    // Plain text takes this path, and so does other text when no iterator could be created; each
    // code unit then counts as one character.
    if (!it) {
        for (qsizetype i = 0; i <= text.size(); ++i)
            bounds.append(i);
        return bounds;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUChars(nullptr, uchars(text), int64_t(text.size()), &status);
    // Calls on one thread share the iterator, so each must set its own text before moving it.
    it->setText(ut, status);
    // Positions are UTF-16 offsets: e, a combining accent and x give 0, 2 and 3.
    for (int32_t pos = it->first(); pos != icu::BreakIterator::DONE; pos = it->next())
        bounds.append(pos);
    utext_close(ut);
    // Makes sure the last cluster reaches the end of the text, even if the iteration stopped
    // early.
    if (bounds.isEmpty() || bounds.last() != text.size())
        bounds.append(text.size());
    return bounds;
}

QList<QStringView> graphemes(QStringView text)
{
    const QList<qsizetype> bounds = graphemeBoundaries(text);
    QList<QStringView> out;
    out.reserve(bounds.size());
    // Neighbouring boundaries enclose one cluster, so the single 0 of an empty text yields none.
    for (qsizetype k = 0; k + 1 < bounds.size(); ++k)
        out.append(text.mid(bounds[k], bounds[k + 1] - bounds[k]));
    return out;
}

qsizetype graphemeCount(QStringView text)
{
    return graphemeBoundaries(text).size() - 1;
}

QString nfc(const QString& text)
{
    // ASCII text is unchanged by NFC, so the common case needs no ICU call.
    if (isAscii(text))
        return text;
    const icu::Normalizer2* normalizer = nfcNormalizer();
    if (!normalizer)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    // The false flag says that the text has no terminating zero. The string only refers to the
    // caller's characters, so it must not outlive them.
    const icu::UnicodeString source(false, uchars(text), int32_t(text.size()));
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status))
        return text;
    status = U_ZERO_ERROR;
    const icu::UnicodeString normal = normalizer->normalize(source, status);
    if (U_FAILURE(status))
        return text;
    // Copies the characters, since the normalised string ends with this function.
    return QString(reinterpret_cast<const QChar*>(normal.getBuffer()), normal.length());
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    return a == b || nfc(a) == nfc(b);
}

QString upper(QStringView text)
{
    return mapCase(text, u_strToUpper);
}

QString lower(QStringView text)
{
    return mapCase(text, u_strToLower);
}

char32_t firstCodePoint(QStringView character)
{
    if (character.isEmpty())
        return 0;
    // A surrogate without its partner is returned as its own value, and an empty view gives 0.
    const QChar first = character.at(0);
    if (first.isHighSurrogate() && character.size() > 1 && character.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, character.at(1));
    return first.unicode();
}

namespace {
bool singleCodePoint(QStringView character)
{
    return character.size() == 1
        || (character.size() == 2 && character.at(0).isHighSurrogate() && character.at(1).isLowSurrogate());
}
} // namespace

bool isLetter(QStringView character)
{
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(firstCodePoint(character)), UCHAR_ALPHABETIC);
}

bool isNumber(QStringView character)
{
    // Covers more than decimal digits: ½ and ² count as numbers too.
    return !character.isEmpty()
        && u_getIntPropertyValue(UChar32(firstCodePoint(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespace(QStringView character)
{
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(firstCodePoint(character)), UCHAR_WHITE_SPACE);
}

bool isCased(QStringView character)
{
    if (character.isEmpty())
        return false;
    // The property settles single code points. For a cluster such as e plus a combining accent,
    // being changed by either mapping shows that it has case.
    if (singleCodePoint(character) && u_hasBinaryProperty(UChar32(firstCodePoint(character)), UCHAR_CASED))
        return true;
    return upper(character) != character || lower(character) != character;
}

bool isUpperCase(QStringView character)
{
    if (character.isEmpty())
        return false;
    if (singleCodePoint(character) && u_hasBinaryProperty(UChar32(firstCodePoint(character)), UCHAR_UPPERCASE))
        return true;
    // Unchanged by upper-casing isn't enough, because digits are unchanged too; isCased() excludes
    // them.
    return upper(character) == character && isCased(character);
}

bool isLowerCase(QStringView character)
{
    if (character.isEmpty())
        return false;
    if (singleCodePoint(character) && u_hasBinaryProperty(UChar32(firstCodePoint(character)), UCHAR_LOWERCASE))
        return true;
    return lower(character) == character && isCased(character);
}

bool isHorizontalSpace(char32_t codePoint)
{
    // Includes the no-break space, but not line feeds or carriage returns, which are control
    // characters.
    return codePoint == U'\t' || u_charType(UChar32(codePoint)) == U_SPACE_SEPARATOR;
}

QStringView trimmedHorizontalSpace(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const char32_t c = firstCodePoint(text.mid(begin));
        if (!isHorizontalSpace(c))
            break;
        // Code points above 0xFFFF take two code units, so the step must skip both.
        begin += c > 0xFFFF ? 2 : 1;
    }
    while (end > begin) {
        qsizetype start = end - 1;
        // Going backwards, a low surrogate is joined with the high one before it, but never beyond
        // the part already trimmed at the front.
        if (text.at(start).isLowSurrogate() && start > begin && text.at(start - 1).isHighSurrogate())
            --start;
        if (!isHorizontalSpace(firstCodePoint(text.mid(start, end - start))))
            break;
        end = start;
    }
    return text.mid(begin, end - begin);
}

QList<QStringView> splitLines(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "a\r\nb\nc" gives two lines, "a\r\nb" and "c".
        if (text.at(i) == u'\n' && !(i > 0 && text.at(i - 1) == u'\r')) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last cut is a line as well, and an empty one when the text ends in a line
    // feed.
    lines.append(text.mid(start));
    return lines;
}

} // namespace TextUnicode
