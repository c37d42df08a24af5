/*
 * Rewrites, filters, sorts and counts text, leaving character rules to TextUnicode. Transforms
 * that change line content run through mapLines(), which rebuilds the text piece by piece, while
 * those that drop or reorder lines gather views and pass them to joinLines(). The views point into
 * the caller's text, which must stay alive and unchanged until the result is built. Sorting sets
 * up its own collators for each call, so calls share no state here.
 */
#include "TextTools/TextTransforms.h"

#include "TextTools/TextUnicode.h"

#include <QLocale>
#include <QSet>

#include <unicode/coll.h>

#include <algorithm>
#include <utility>
#include <memory>

namespace U = TextUnicode;

namespace {

// The callback gets a line without its line feed and returns the replacement. Feeds go only
// between lines, yet a final one survives: "a\n" splits into "a" and an empty line, which join to
// "a\n" again.
template <class LineMap>
QString mapLines(const QString& text, LineMap map)
{
    const QList<QStringView> lines = U::splitLines(text);
    QString out;
    out.reserve(text.size());
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (k)
            out += u'\n';
        out += map(lines[k]);
    }
    return out;
}

QString joinLines(const QList<QStringView>& lines)
{
    QString out;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (k)
            out += u'\n';
        out += lines[k];
    }
    return out;
}

// Words split at U+0020 only, empty pieces kept, so runs of spaces survive.
template <class WordMap>
QString mapSpaceWords(const QString& text, WordMap map)
{
    return mapLines(text, [&map](QStringView line) {
        QString out;
        out.reserve(line.size());
        qsizetype start = 0;
        // Runs one step past the end so that the last word is handed over too; no space is added
        // there. Tabs and other white space stay inside a word, and mapLines() keeps words from
        // crossing lines.
        for (qsizetype i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line.at(i) == u' ') {
                const QStringView word = line.mid(start, i - start);
                if (!word.isEmpty())
                    out += map(word);
                if (i < line.size())
                    out += u' ';
                start = i + 1;
            }
        }
        return out;
    });
}

// First character upper-cased, the rest lower-cased.
QString capitalised(QStringView word)
{
    // Works on the whole first cluster, so a base letter and its combining marks stay together. An
    // empty word has the single boundary 0 and gives an empty string. The upper-cased part may
    // grow: "ßA" becomes "SSa".
    const QList<qsizetype> bounds = U::graphemeBoundaries(word);
    if (bounds.size() < 2)
        return {};
    return U::upper(word.first(bounds[1])) + U::lower(word.sliced(bounds[1]));
}

// Upper-cases the first letter after the start, a full stop, an exclamation or question mark, or a
// line feed, and copies the rest unchanged. Only white space keeps the request pending: in "hi.
// (ok" the bracket cancels it, giving "Hi. (ok".
QString sentenceWalk(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool capitaliseNext = true;
    for (QStringView c : U::graphemes(text)) {
        if (capitaliseNext && U::isLetter(c)) {
            out += U::upper(c);
            capitaliseNext = false;
            continue;
        }
        out += c;
        // A CR LF pair is one character and not equal to a line feed, so it starts no sentence by
        // itself; as white space it keeps a pending request.
        if (c == u"." || c == u"!" || c == u"?" || c == u"\n")
            capitaliseNext = true;
        else
            capitaliseNext = capitaliseNext && U::isWhitespace(c);
    }
    return out;
}

// Empty lines and lines of tabs or space separators are blank; a line holding a carriage return is
// not.
bool isBlank(QStringView line)
{
    return U::trimmedHorizontalSpace(line).isEmpty();
}

enum class Style { camel, pascal, snake, kebab };

// Each line becomes one identifier, so the number of lines stays the same. "XMLHttpRequest" turns
// into xmlHttpRequest, XmlHttpRequest, xml_http_request or xml-http-request. A line without
// letters or numbers becomes empty.
QString identifier(const QString& text, Style style)
{
    return mapLines(text, [style](QStringView line) {
        const QStringList words = TextTransforms::words(line);
        QStringList parts;
        for (qsizetype k = 0; k < words.size(); ++k) {
            switch (style) {
            case Style::camel:
                parts << (k == 0 ? U::lower(words[k]) : capitalised(words[k]));
                break;
            case Style::pascal:
                parts << capitalised(words[k]);
                break;
            case Style::snake:
            case Style::kebab:
                parts << U::lower(words[k]);
                break;
            }
        }
        const QString separator = style == Style::snake   ? QStringLiteral("_")
                                  : style == Style::kebab ? QStringLiteral("-")
                                                          : QString();
        return parts.join(separator);
    });
}

// The locale's collators: the primary order ignores case and width and reads
// digit runs as numbers; the tie-breaks make the order total.
class LineCollation {
public:
    LineCollation()
    {
        const icu::Locale locale(QLocale::system().name().toUtf8().constData());
        UErrorCode status = U_ZERO_ERROR;
        m_loose.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !m_loose) {
            // ICU calls return at once when the status already holds a failure, so it must be
            // reset before the root locale is tried.
            status = U_ZERO_ERROR;
            m_loose.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (!m_loose)
            return;
        // Set before cloning so that both collators read digit runs as numbers; the strengths come
        // after it because they must differ.
        m_loose->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        m_strict.reset(m_loose->clone());
        // Secondary strength still tells accents apart but not case; the tertiary copy then
        // settles case.
        m_loose->setStrength(icu::Collator::SECONDARY);
        if (m_strict)
            m_strict->setStrength(icu::Collator::TERTIARY);
    }

    // Negative, zero or positive.
    int compare(QStringView a, QStringView b) const
    {
        // Each step runs only if the one before found a tie. "a" and "A" tie in the loose order
        // and are settled by the strict one; "file2" and "file02" tie in both, and code units put
        // "file02" first.
        if (m_loose) {
            const int loose = order(*m_loose, a, b);
            if (loose)
                return loose;
            if (m_strict) {
                const int strict = order(*m_strict, a, b);
                if (strict)
                    return strict;
            }
        }
        return a.compare(b);
    }

private:
    static int order(const icu::Collator& collator, QStringView a, QStringView b)
    {
        UErrorCode status = U_ZERO_ERROR;
        // Views have no terminating zero, so the lengths are passed along.
        const UCollationResult r = collator.compare(reinterpret_cast<const UChar*>(a.utf16()), int32_t(a.size()),
                                                    reinterpret_cast<const UChar*>(b.utf16()), int32_t(b.size()),
                                                    status);
        // A failed comparison counts as a tie, which leaves the decision to the next step of
        // compare().
        return U_FAILURE(status) ? 0 : int(r);
    }

    // Empty when ICU gave no collator; compare() then goes by code units alone.
    std::unique_ptr<icu::Collator> m_loose;
    // Made from m_loose and empty if that is missing or the clone failed; the strict step is then
    // skipped.
    std::unique_ptr<icu::Collator> m_strict;
};

} // namespace

QString TextTransforms::uppercase(const QString& text)
{
    return U::upper(text);
}

QString TextTransforms::lowercase(const QString& text)
{
    return U::lower(text);
}

QString TextTransforms::titleCase(const QString& text)
{
    // Only spaces start a new word here: "o'NEIL-smith" becomes "O'neil-smith".
    return mapSpaceWords(text, capitalised);
}

QString TextTransforms::capitaliseWords(const QString& text)
{
    return mapSpaceWords(text, [](QStringView word) -> QString {
        // One capital anywhere protects the word: "iPhone app" becomes "iPhone App".
        // mapSpaceWords() passes no empty words, which first() below relies on.
        const QList<QStringView> characters = U::graphemes(word);
        for (QStringView c : characters) {
            if (U::isUpperCase(c))
                return word.toString();
        }
        return U::upper(characters.first()) + word.sliced(characters.first().size()).toString();
    });
}

QString TextTransforms::sentenceCase(const QString& text)
{
    // Lower-casing must come first, or it would undo the capitals: "NASA won. OK" becomes "Nasa
    // won. Ok".
    return sentenceWalk(U::lower(text));
}

QString TextTransforms::capitaliseSentences(const QString& text)
{
    return sentenceWalk(text);
}

QStringList TextTransforms::words(QStringView line)
{
    const QList<QStringView> chars = U::graphemes(line);
    QStringList words;
    QString current;
    for (qsizetype k = 0; k < chars.size(); ++k) {
        const QStringView c = chars[k];
        // Other characters end the current word and are dropped themselves.
        if (!U::isLetter(c) && !U::isNumber(c)) {
            if (!current.isEmpty())
                words << std::exchange(current, QString());
            continue;
        }
        // A non-empty word means the previous character was a letter or number of that same word,
        // so chars[k - 1] can be compared.
        if (!current.isEmpty() && k > 0) {
            const QStringView p = chars[k - 1];
            const bool cUpper = U::isUpperCase(c);
            // Splits "fooBar" into foo and Bar, and "v2Beta" into v2 and Beta. A number after a
            // letter makes no split.
            const bool afterLower = (U::isLowerCase(p) || U::isNumber(p)) && cUpper;
            // The last capital of a run belongs to the lower-case letters after it: in "XMLHttp"
            // the H follows L and precedes t, so XML ends there. A run with no lower-case letter
            // after it stays whole.
            const bool endOfCapitals = U::isUpperCase(p) && cUpper && k + 1 < chars.size()
                && U::isLowerCase(chars[k + 1]);
            if (afterLower || endOfCapitals)
                words << std::exchange(current, QString());
        }
        current += c;
    }
    if (!current.isEmpty())
        words << current;
    return words;
}

QString TextTransforms::camelCase(const QString& text)
{
    return identifier(text, Style::camel);
}

QString TextTransforms::pascalCase(const QString& text)
{
    return identifier(text, Style::pascal);
}

QString TextTransforms::snakeCase(const QString& text)
{
    return identifier(text, Style::snake);
}

QString TextTransforms::kebabCase(const QString& text)
{
    return identifier(text, Style::kebab);
}

QString TextTransforms::trimEachLine(const QString& text)
{
    return mapLines(text, [](QStringView line) { return U::trimmedHorizontalSpace(line).toString(); });
}

QString TextTransforms::removeBlankLines(const QString& text)
{
    QList<QStringView> kept;
    for (QStringView line : U::splitLines(text)) {
        // Kept lines retain their own leading and trailing spaces.
        if (!isBlank(line))
            kept.append(line);
    }
    return joinLines(kept);
}

QString TextTransforms::removeDuplicateLines(const QString& text)
{
    QList<QStringView> kept;
    QSet<QString> seen;
    for (QStringView line : U::splitLines(text)) {
        // The NFC key makes a composed é equal to e plus a combining accent, while the first
        // occurrence is kept as it was written. Case and spaces count as differences, and empty
        // lines are duplicates of each other, so only the first stays.
        const QString key = U::nfc(line.toString());
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(line);
    }
    return joinLines(kept);
}

QString TextTransforms::sortLines(const QString& text, bool descending, bool dropBlankLines)
{
    QList<QStringView> lines = U::splitLines(text);
    if (dropBlankLines)
        lines.removeIf([](QStringView line) { return isBlank(line); });
    const LineCollation collation;
    std::stable_sort(lines.begin(), lines.end(), [&collation, descending](QStringView a, QStringView b) {
        const int order = collation.compare(a, b);
        // The sign test is strict in both directions because the sort needs equal lines to compare
        // false. Equal lines thus keep their order when descending as well.
        return descending ? order > 0 : order < 0;
    });
    return joinLines(lines);
}

QString TextTransforms::reverseLines(const QString& text)
{
    QList<QStringView> lines = U::splitLines(text);
    // A final line feed moves to the front as an empty line: "a\nb\n" becomes "\nb\na".
    std::reverse(lines.begin(), lines.end());
    return joinLines(lines);
}

QString TextTransforms::normalizeLineEndings(const QString& text)
{
    QString out = text;
    // Pairs must go first; replacing single carriage returns earlier would turn each pair into two
    // line feeds.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

TextCounts::TextCounts(const QString& text)
{
    const QList<QStringView> chars = U::graphemes(text);
    characters = chars.size();
    bool inWord = false;
    for (QStringView c : chars) {
        const bool separator = c == u" " || c == u"\n" || c == u"\t" || c == u"\r";
        // A word is counted at its first character after a separator, so "a - b" has three words.
        if (!separator && !inWord)
            ++words;
        inWord = !separator;
    }
    // splitLines() gives one line for empty text, which counts as none here; "a\n" counts as two.
    lines = text.isEmpty() ? 0 : U::splitLines(text).size();
    bytes = text.toUtf8().size();
}
