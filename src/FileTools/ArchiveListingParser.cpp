/*
 * Turns the lines that unzip, gzip, tar and zipinfo print into entries by matching each against a
 * pattern of the tool's columns. Short listings go through parseListingLine, which picks the
 * patterns and the capture groups that hold name, size and mode; detailed ones go through
 * readMemberLine, which also tells links apart and restores tar's escaped names. The first pattern
 * that matches decides, and a line that matches none, such as a heading, gives nothing. Each
 * pattern is built once on first use and no line depends on an earlier one.
 */
#include "FileTools/ArchiveListingParser.h"

#include <QRegularExpression>

namespace {
using ArchiveService::ListedMember;

// The separators before a member's name are fixed by each tool's layout, so a
// name that begins with spaces keeps them.
const QRegularExpression& zipListingPattern()
{
    // Dates as month-day-year, or year-month-day as Debian's unzip writes
    // them; three spaces after the time.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(\d+)\s+(?:\d\d-\d\d-\d{4}|\d{4}-\d\d-\d\d)\s+\d\d:\d\d   (.+)$)"));
    return pattern;
}

const QRegularExpression& gzipListingPattern()
{
    // The first number is the compressed size and the second the uncompressed one, which is why
    // callers ask for group 2: "120 300 60.0% notes.txt" gives 300 and notes.txt.
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*(\d+)\s+(\d+)\s+\S+ (.+)$)"));
    return pattern;
}

// GNU tar: mode, owner/group, size, date, time, name. BSD tar: nine fields.
const QRegularExpression& gnuTarListingPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\S+)\s+\S+\s+(\d+)\s+\d{4}-\d\d-\d\d\s+\d\d:\d\d(?::\d\d)? (.+)$)"));
    return pattern;
}

const QRegularExpression& bsdTarListingPattern()
{
    // The size is the fifth column. A GNU line cannot match here, because its fifth column is the
    // time and the colon stops the digits.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\S+)\s+\S+\s+\S+\s+\S+\s+(\d+)\s+\S+\s+\S+\s+\S+ (.+)$)"));
    return pattern;
}

// The group numbers are capture positions counted from 1, since each tool orders its columns
// differently; a modeGroup of 0 means the layout has no mode column.
std::optional<ArchiveEntry> parseLineWith(const QString& line, const QList<const QRegularExpression*>& patterns,
                                          int pathGroup, int sizeGroup, int modeGroup)
{
    for (const QRegularExpression* pattern : patterns) {
        const QRegularExpressionMatch match = pattern->match(line);
        if (!match.hasMatch())
            continue;
        ArchiveEntry entry;
        entry.path = match.captured(pathGroup);
        bool ok = false;
        // A number too large for 64 bits fails to convert; the entry is still listed, with its
        // size left unset.
        const qint64 size = match.captured(sizeGroup).toLongLong(&ok);
        if (ok)
            entry.sizeBytes = size;
        // Without a mode column the closing slash is the only sign of a folder; with one, either
        // sign is enough.
        entry.isDirectory = entry.path.endsWith(QLatin1Char('/'))
                            || (modeGroup > 0 && match.captured(modeGroup).startsWith(QLatin1Char('d')));
        return entry;
    }
    return std::nullopt;
}

std::optional<ArchiveEntry> parseListingLine(ArchiveFormat format, const QString& line)
{
    switch (format) {
    case ArchiveFormat::zip:
        return parseLineWith(line, {&zipListingPattern()}, 2, 1, 0);
    case ArchiveFormat::tar:
    case ArchiveFormat::tarGZ:
        return parseLineWith(line, {&gnuTarListingPattern(), &bsdTarListingPattern()}, 3, 2, 1);
    // Leaves the switch for the return below it, so the function returns on every path.
    case ArchiveFormat::gzip:
        break;
    }
    return parseLineWith(line, {&gzipListingPattern()}, 3, 2, 0);
}

QList<ArchiveEntry> parseListingText(ArchiveFormat format, const QString& output)
{
    QList<ArchiveEntry> entries;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (auto entry = parseListingLine(format, line))
            entries << *entry;
    }
    return entries;
}

// The member name of a listing entry: a link's target is not part of it.
QString memberName(const QString& listed)
{
    // Only text before the first arrow is kept, so "a -> b" gives "a". An arrow at position 0 is
    // passed over, as cutting there would leave an empty name.
    for (const QLatin1String arrow : {QLatin1String(" -> "), QLatin1String(" link to ")}) {
        const qsizetype at = listed.indexOf(arrow);
        if (at > 0)
            return listed.left(at);
    }
    return listed;
}

// GNU tar's listing escapes a backslash and unprintable bytes in a name
// ("\\", "\n", "\303"): the member's real name, for matching it exactly.
QString unescapeTarName(const QString& listed)
{
    if (!listed.contains(QLatin1Char('\\')))
        return listed;
    // Works on bytes, because one octal escape stands for one byte of a UTF-8 character:
    // "\303\251" must become two adjacent bytes before they are decoded together as "é".
    const QByteArray in = listed.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        // A backslash that ends the name has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 >= in.size()) {
            out.append(c);
            continue;
        }
        const char next = in.at(++i);
        // Pairs of an escape letter and the byte it stands for, so the loop steps by two until the
        // closing zero.
        static const char* const simple = "\\\\n\nt\tr\ra\ab\bf\fv\v";
        bool done = false;
        for (const char* p = simple; *p && !done; p += 2) {
            if (p[0] == next) {
                out.append(p[1]);
                done = true;
            }
        }
        if (done)
            continue;
        // An octal escape needs exactly three digits: "\303" is 3 * 64 + 0 * 8 + 3 = 195. The
        // length test keeps the two digits ahead within the text.
        if (next >= '0' && next <= '7' && i + 2 < in.size() && in.at(i + 1) >= '0' && in.at(i + 1) <= '7'
            && in.at(i + 2) >= '0' && in.at(i + 2) <= '7') {
            out.append(char(((next - '0') << 6) | ((in.at(i + 1) - '0') << 3) | (in.at(i + 2) - '0')));
            i += 2;
            continue;
        }
        // An unknown escape keeps both its backslash and the character after it.
        out.append('\\').append(next);
    }
    return QString::fromUtf8(out);
}

// zipinfo's long form with decimal times: mode, version, system, size, type,
// method, time, name. The mode tells a link, which unzip's listing does not.
const QRegularExpression& zipMemberPattern()
{
    // The time is one field of eight digits, a point and six digits, as in "-rw-r--r-- 2.0 unx 42
    // t- defN 20240105.101500 notes.txt", where group 2 is 42.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\S+)\s+\d+\.\d+\s+\S+\s+(\d+)\s+\S+\s+\S+\s+\d{8}\.\d{6} (.+)$)"));
    return pattern;
}

// Each pattern used here has the mode as group 1, the size as group 2 and the name as group 3, so
// one body serves both formats; a new pattern must keep that order.
std::optional<ListedMember> readMemberLine(ArchiveFormat format, const QString& line)
{
    QList<const QRegularExpression*> patterns;
    if (format == ArchiveFormat::zip)
        patterns = {&zipMemberPattern()};
    else
        patterns = {&gnuTarListingPattern(), &bsdTarListingPattern()};
    for (const QRegularExpression* pattern : patterns) {
        const QRegularExpressionMatch match = pattern->match(line);
        if (!match.hasMatch())
            continue;
        const QString mode = match.captured(1);
        ListedMember member;
        member.isLink = mode.startsWith(QLatin1Char('l'));
        member.isHardLink = mode.startsWith(QLatin1Char('h'));
        if (format == ArchiveFormat::zip) {
            member.name = match.captured(3);
        } else {
            const QString listed = match.captured(3);
            // Only a link loses the text after its arrow, so a plain file named "a -> b" keeps its
            // whole name. The cut comes before unescaping, while the text is still as tar laid it
            // out.
            member.name = unescapeTarName(member.isLink || member.isHardLink ? memberName(listed) : listed);
        }
        member.size = match.captured(2).toLongLong();
        member.isDirectory = mode.startsWith(QLatin1Char('d')) || member.name.endsWith(QLatin1Char('/'));
        return member;
    }
    return std::nullopt;
}
} // namespace

std::optional<ArchiveEntry> ArchiveListingParser::entryLine(ArchiveFormat format, const QString& line)
{
    return parseListingLine(format, line);
}

QList<ArchiveEntry> ArchiveListingParser::entries(ArchiveFormat format, const QString& output)
{
    return parseListingText(format, output);
}

std::optional<ArchiveService::ListedMember> ArchiveListingParser::memberLine(ArchiveFormat format, const QString& line)
{
    return readMemberLine(format, line);
}
