#pragma once
#include <QList>
#include <QString>

#include <expected>

// One line of a comparison result.
struct DiffLine {
    enum class Kind { same, added, removed };
    Kind kind = Kind::same;
    QString text; // without the line ending (LF or CR LF) that ended it

    bool operator==(const DiffLine&) const = default;
};

// Line-by-line comparison of two texts: every line of both, in order, marked
// unchanged, added or removed, as the longest common subsequence gives them
// (removals before additions inside a changed stretch). A line ends at a line
// feed or a CR LF pair, and is compared without its ending; lines are equal
// when they are canonically equivalent. Pure functions; any thread.
namespace LineDiff {

inline constexpr qsizetype lineLimit = 4000;

struct DiffError {
    enum class Case { tooLarge };
    Case kind = Case::tooLarge;

    QString message() const;
    bool operator==(const DiffError&) const = default;
};

// `original` lines become removed (or same), `changed` lines added (or same).
std::expected<QList<DiffLine>, DiffError> diff(const QString& original, const QString& changed);
// Two-character marker ("  ", "+ ", "- ") and the text per entry, joined by
// line feeds, with no final line feed.
QString unifiedDiff(const QList<DiffLine>& lines);
// Entries that are not `same`.
qsizetype changedLineCount(const QList<DiffLine>& lines);

} // namespace LineDiff
