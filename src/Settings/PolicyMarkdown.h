#pragma once
#include <QList>
#include <QString>

// The small line-based subset the policy text is written in. Each line is
// trimmed of spaces and tabs and read by its start alone: "# " a title,
// "## " a heading, "- " a bullet, an empty line a small gap, anything else
// a paragraph shown verbatim (no emphasis, links or deeper headings).
namespace PolicyMarkdown {

struct Line {
    enum class Kind { title, heading, bullet, paragraph, gap };
    Kind kind = Kind::paragraph;
    QString text;
    bool operator==(const Line&) const = default;
};

// Lines end at each line feed that does not follow a carriage return (a CR LF
// pair is one character that ends nothing); empty pieces are kept.
QStringList splitLines(const QString& text);
QList<Line> parse(const QString& text);

} // namespace PolicyMarkdown
