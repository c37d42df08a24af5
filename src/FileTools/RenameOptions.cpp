/*
 * Works out one file's new name from its old name, the rules and its index, without touching the
 * disk. Only the stem is changed; the extension is put back as it was. The steps run in a fixed
 * order, each on the result of the one before: trim, replace, letter case, prefix and suffix,
 * number. Replacement text is therefore recased, while prefix, suffix and separator keep their
 * case.
 */
#include "FileTools/RenameOptions.h"

#include "TextTools/TextUnicode.h"

#include <QChar>

#include <algorithm>

namespace {
// Every match of `find`, from the start, never overlapping; composed and
// decomposed forms of one letter match each other.
QString replaced(const QString& stem, const QString& find, const QString& replacement, bool caseSensitive)
{
    const QString text = stem.normalized(QString::NormalizationForm_C);
    // The needle must not be empty, or the loop below would never move forward; newName() checks
    // this. Positions refer to the composed text, so a name with a match comes out composed
    // throughout.
    const QString needle = find.normalized(QString::NormalizationForm_C);
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (text.indexOf(needle, 0, cs) < 0)
        return stem; // untouched names keep their own form
    QString out;
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(needle, 0, cs); at >= 0; at = text.indexOf(needle, from, cs)) {
        out += text.mid(from, at - from) + replacement;
        // Searching resumes after the match, not inside the replacement: "aaa" with "aa" replaced
        // by "b" gives "ba".
        from = at + needle.size();
    }
    return out + text.mid(from);
}

QString titleCased(const QString& text)
{
    QString out;
    bool wordStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // One character may map to several (ß): take each as a string.
        const QString one(c);
        if (c.isLetter()) {
            // "ß" at a word start becomes "SS" in upper case and is then cut to "Ss".
            out += wordStart ? one.toUpper().left(1) + one.toUpper().mid(1).toLower() : one.toLower();
            wordStart = false;
        } else {
            out += one;
            // Digits and apostrophes do not start a word: "2ND DON'T" becomes "2nd Don't".
            wordStart = c.isSpace() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.');
        }
    }
    return out;
}

QString numberText(qint64 value, qint64 padding)
{
    const qint64 width = padding >= 2 ? padding : 1;
    const bool negative = value < 0;
    QString digits = QString::number(value);
    if (negative)
        digits.remove(0, 1);
    // The minus sign takes up one place of the width: with padding 3, 7 gives "007", -5 gives
    // "-05", and 1234 stays whole.
    const qint64 zeros = width - digits.size() - (negative ? 1 : 0);
    if (zeros > 0)
        digits.prepend(QString(zeros, QLatin1Char('0')));
    return negative ? QLatin1Char('-') + digits : digits;
}
} // namespace

BatchRenameEngine::NameParts BatchRenameEngine::split(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no extension, so ".profile" is all stem. Only the last dot counts:
    // "a.tar.gz" splits into "a.tar" and "gz".
    if (dot <= 0)
        return {name, {}};
    return {name.left(dot), name.mid(dot + 1)};
}

QString BatchRenameEngine::newName(const QString& name, const RenameOptions& options, qint64 index)
{
    auto [stem, extension] = split(name);
    if (options.trimWhitespace)
        stem = TextUnicode::trimmedHorizontalSpace(stem).toString();
    if (!options.find.isEmpty())
        stem = replaced(stem, options.find, options.replace, options.findCaseSensitive);
    switch (options.caseMode) {
    case CaseMode::none:
        break;
    case CaseMode::upper:
        stem = stem.toUpper();
        break;
    case CaseMode::lower:
        stem = stem.toLower();
        break;
    case CaseMode::title:
        stem = titleCased(stem);
        break;
    }
    if (!options.prefix.isEmpty())
        stem = options.prefix + stem;
    if (!options.suffix.isEmpty())
        stem = stem + options.suffix;
    if (const auto& numbering = options.numbering) {
        // Values from elsewhere than the page are held to the same bounds.
        const qint64 start = std::clamp(numbering->start, -NumberingOptions::maxStartMagnitude,
                                        NumberingOptions::maxStartMagnitude);
        const qint64 padding = std::clamp<qint64>(numbering->padding, 0, NumberingOptions::maxPadding);
        // Index 0 gets the start value itself. With start 1, padding 3 and separator "-", index 2
        // turns "trip" into "trip-003". Being added last, the number stands outside prefix and
        // suffix.
        const QString number = numberText(index + start, padding);
        stem = numbering->position == NumberPosition::suffix ? stem + numbering->separator + number
                                                             : number + numbering->separator + stem;
    }
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}
