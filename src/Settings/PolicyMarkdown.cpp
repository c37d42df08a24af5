/*
 * Turns the policy text into typed lines: splitLines cuts it, then parse trims each piece and
 * sorts it by its prefix, giving one result per piece in the same order.
 */
#include "Settings/PolicyMarkdown.h"

namespace {

QString trimmedOfSpacesAndTabs(const QString& line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(line[start]))
        ++start;
    while (end > start && blank(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

} // namespace

QStringList PolicyMarkdown::splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // For "a\r\nb\nc" the first line feed is passed over and the second one cuts, which gives
        // "a\r\nb" and "c".
        if (text[i] == u'\n' && !(i > 0 && text[i - 1] == u'\r')) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // Runs even with nothing left: "a\n" gives "a" and "", and an empty text gives one empty
    // piece, a gap in parse.
    lines.append(text.mid(start));
    return lines;
}

QList<PolicyMarkdown::Line> PolicyMarkdown::parse(const QString& text)
{
    QList<Line> result;
    for (const QString& raw : splitLines(text)) {
        const QString line = trimmedOfSpacesAndTabs(raw);
        // The trim has already run, so a line of only "# " arrives as "#" and becomes a paragraph.
        if (line.startsWith(QStringLiteral("## ")))
            result.append({Line::Kind::heading, line.mid(3)});
        else if (line.startsWith(QStringLiteral("# ")))
            result.append({Line::Kind::title, line.mid(2)});
        else if (line.startsWith(QStringLiteral("- ")))
            result.append({Line::Kind::bullet, line.mid(2)});
        else if (!line.isEmpty())
            result.append({Line::Kind::paragraph, line});
        else
            result.append({Line::Kind::gap, {}});
    }
    return result;
}
