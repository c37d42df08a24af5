#pragma once
#include <QString>
#include <QStringList>
#include <QStringView>

// The Text Utilities transforms: pure functions from a whole text to a new
// text, over user-perceived characters. Lines are cut at line feeds (a CR LF
// pair is one character and no break) and joined again with line feeds.
// Safe on any thread.
namespace TextTransforms {

QString uppercase(const QString& text);
QString lowercase(const QString& text);
QString titleCase(const QString& text);
QString capitaliseWords(const QString& text);
QString sentenceCase(const QString& text);
QString capitaliseSentences(const QString& text);
QString camelCase(const QString& text);
QString pascalCase(const QString& text);
QString snakeCase(const QString& text);
QString kebabCase(const QString& text);
QString trimEachLine(const QString& text);
QString removeBlankLines(const QString& text);
QString removeDuplicateLines(const QString& text);
// Ascending or descending in the current locale's natural order (case and
// character width ignored, digit runs by value), stable.
QString sortLines(const QString& text, bool descending, bool dropBlankLines);
QString reverseLines(const QString& text);
QString normalizeLineEndings(const QString& text);

// The words of one line, as the identifier styles see them:
// XMLHttpRequest gives XML, Http, Request.
QStringList words(QStringView line);

} // namespace TextTransforms

// The four counts under the editor.
struct TextCounts {
    qint64 characters = 0;
    qint64 words = 0;
    qint64 lines = 0;
    qint64 bytes = 0;

    TextCounts() = default;
    explicit TextCounts(const QString& text);
    bool operator==(const TextCounts&) const = default;
};
