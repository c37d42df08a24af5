/*
 * Keeps two texts and, when asked, the outcome of comparing them. The setters only store a text
 * and emit textsChanged(), and only for a value that differs. compare() reads both stored texts,
 * works out the line-ending notice and the diff, and emits resultChanged() once everything is in
 * place. Afterwards either the diff lines or the error message is set, never both, while the
 * notice is independent of them.
 */
#include "TextTools/TextDiffState.h"

#include "TextTools/TextUnicode.h"

namespace {

// Every CR LF and lone CR as LF.
QString diffLinesWithLineFeeds(const QString& text)
{
    QString out = text;
    // Pairs must go first: with lone CRs replaced first, each CR LF would become two line feeds
    // and add an empty line.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

// How a text ends its lines: "CR LF", "LF", "CR", "mixed" or none.
QString diffLineEndingName(const QString& text)
{
    // Each pair also contains one LF and one CR, so pairs are taken off both counts. "a\r\nb\nc"
    // gives 1 pair, 2 - 1 = 1 LF and 1 - 1 = 0 CR: two kinds, hence mixed.
    const qsizetype crlf = text.count(QLatin1String("\r\n"));
    const qsizetype lf = text.count(u'\n') - crlf;
    const qsizetype cr = text.count(u'\r') - crlf;
    const int kinds = (crlf > 0) + (lf > 0) + (cr > 0);
    if (kinds > 1)
        return QStringLiteral("mixed line endings");
    if (crlf > 0)
        return QStringLiteral("CR LF");
    if (cr > 0)
        return QStringLiteral("CR");
    if (lf > 0)
        return QStringLiteral("LF");
    return QStringLiteral("no line endings");
}

} // namespace

TextDiffState::TextDiffState(QObject* parent) : QObject(parent) {}

void TextDiffState::setOriginalText(const QString& text)
{
    if (text == m_originalText)
        return;
    m_originalText = text;
    Q_EMIT textsChanged();
}

void TextDiffState::setChangedText(const QString& text)
{
    if (text == m_changedText)
        return;
    m_changedText = text;
    Q_EMIT textsChanged();
}

std::optional<QString> TextDiffState::lineEndingNotice(const QString& original, const QString& changed)
{
    if (original == changed || !TextUnicode::canonicallyEqual(diffLinesWithLineFeeds(original), diffLinesWithLineFeeds(changed)))
        return std::nullopt;
    // CR LF and LF both end a line in the comparison; a lone CR does not.
    const bool loneCR = original.count(u'\r') > original.count(QLatin1String("\r\n"))
                        || changed.count(u'\r') > changed.count(QLatin1String("\r\n"));
    return QStringLiteral("The two texts differ only in their line endings: the original has %1, the changed text %2.%3")
        .arg(diffLineEndingName(original), diffLineEndingName(changed),
             loneCR ? QStringLiteral(" A lone CR does not end a line here, so those lines compare as different.")
                    : QString());
}

void TextDiffState::compare()
{
    m_errorMessage.reset();
    m_notice = lineEndingNotice(m_originalText, m_changedText);
    auto result = LineDiff::diff(m_originalText, m_changedText);
    if (result) {
        m_diffLines = std::move(*result);
    } else {
        // Lines from an earlier compare are dropped, so they can't stand beside an error about the
        // current texts.
        m_diffLines.reset();
        m_errorMessage = result.error().message();
    }
    Q_EMIT resultChanged();
}

void TextDiffState::clear()
{
    m_originalText.clear();
    m_changedText.clear();
    m_diffLines.reset();
    m_errorMessage.reset();
    m_notice.reset();
    Q_EMIT textsChanged();
    Q_EMIT resultChanged();
}
