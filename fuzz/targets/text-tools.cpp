// Every text the text tools take: the case and line transforms, the
// character (grapheme) rules under them, and the line comparison. Input:
// one text, or two texts split at a NUL for the comparison.
#include "FuzzSupport.h"
#include "TextTools/LineDiff.h"
#include "TextTools/TextTransforms.h"
#include "TextTools/TextUnicode.h"

namespace {

// Boundaries are offsets into the text, with both ends included, so n characters give n + 1 of
// them: "ab" gives 0, 1, 2 and a count of 2. Empty text must still give the single boundary 0,
// which is first and last at once.
void checkGraphemes(const QString& text)
{
    const QList<qsizetype> bounds = TextUnicode::graphemeBoundaries(text);
    // The empty test comes first because first() and last() may not be called on an empty list.
    FUZZ_CHECK(!bounds.isEmpty() && bounds.first() == 0 && bounds.last() == text.size());
    for (qsizetype i = 1; i < bounds.size(); ++i)
        FUZZ_CHECK(bounds[i] > bounds[i - 1]);
    FUZZ_CHECK(TextUnicode::graphemeCount(text) == bounds.size() - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    checkGraphemes(text);
    TextUnicode::nfc(text);
    TextUnicode::upper(text);
    TextUnicode::lower(text);
    for (const QStringView character : TextUnicode::graphemes(text)) {
        TextUnicode::isLetter(character);
        TextUnicode::isUpperCase(character);
        TextUnicode::isWhitespace(character);
    }

    using Transform = QString (*)(const QString&);
    // Applying these twice changes nothing more than applying them once.
    for (const Transform transform :
         {Transform(TextTransforms::trimEachLine), Transform(TextTransforms::removeBlankLines),
          Transform(TextTransforms::removeDuplicateLines), Transform(TextTransforms::normalizeLineEndings),
          Transform(TextTransforms::snakeCase), Transform(TextTransforms::kebabCase)}) {
        const QString once = transform(text);
        FUZZ_CHECK(transform(once) == once);
    }
    // Only the character rules are checked on these results. reverseLines could not stand in the
    // list above: its second run turns the lines back.
    for (const Transform transform :
         {Transform(TextTransforms::uppercase), Transform(TextTransforms::lowercase),
          Transform(TextTransforms::titleCase), Transform(TextTransforms::capitaliseWords),
          Transform(TextTransforms::sentenceCase), Transform(TextTransforms::capitaliseSentences),
          Transform(TextTransforms::camelCase), Transform(TextTransforms::pascalCase),
          Transform(TextTransforms::reverseLines)})
        checkGraphemes(transform(text));
    TextTransforms::sortLines(text, false, false);
    TextTransforms::sortLines(text, true, true);

    // Only the first NUL splits, so a later one stays in the changed text. Without a NUL the whole
    // text is compared with an empty one.
    const qsizetype split = text.indexOf(QChar(0));
    const QString original = split < 0 ? text : text.left(split);
    const QString changed = split < 0 ? QString() : text.mid(split + 1);
    if (const auto lines = LineDiff::diff(original, changed)) {
        LineDiff::unifiedDiff(*lines);
        // Removed and unchanged lines both come from the original, so together they must number
        // its lines: "a, b" changed to "a, c" keeps a, removes b and adds c, which counts 2.
        qsizetype removedOrSame = 0;
        for (const DiffLine& line : *lines)
            removedOrSame += line.kind != DiffLine::Kind::added;
        FUZZ_CHECK(removedOrSame == TextUnicode::splitLines(original).size());
    }
    if (const auto same = LineDiff::diff(original, original))
        FUZZ_CHECK(LineDiff::changedLineCount(*same) == 0);
    return 0;
}
