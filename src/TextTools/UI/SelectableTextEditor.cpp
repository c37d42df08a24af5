#include "TextTools/UI/SelectableTextEditor.h"

#include "SharedUI/QORTheme.h"
#include "TextTools/TextUnicode.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace {

// What the view makes of a text: every CR LF, CR and LF becomes one
// paragraph separator; everything else stays code unit for code unit.
QString displayForm(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out += QChar::ParagraphSeparator;
        } else if (c == u'\n') {
            out += QChar::ParagraphSeparator;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

SelectableTextEditor::SelectableTextEditor(QORBinding<QString> text, QORBinding<TextSelection> selection,
                                           QWidget* parent)
    : QPlainTextEdit(parent), m_textBinding(std::move(text)), m_selectionBinding(std::move(selection))
{
    setFont(QORTheme::mono(13));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(false);
    showText(m_textBinding.value());
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_applying)
            takeEdit();
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &SelectableTextEditor::reportSelection);
    connect(this, &QPlainTextEdit::selectionChanged, this, &SelectableTextEditor::reportSelection);
}

void SelectableTextEditor::sync()
{
    const QString bound = m_textBinding.value();
    if (bound == m_shownBound || TextUnicode::canonicallyEqual(bound, m_text))
        return;
    const qsizetype remembered = textOffset(std::min(textCursor().position(), textCursor().anchor()));
    showText(bound);
    QTextCursor caret = textCursor();
    caret.setPosition(viewPosition(std::min<qsizetype>(bound.size(), remembered)));
    setTextCursor(caret);
    reportSelection();
}

void SelectableTextEditor::showText(const QString& text)
{
    m_applying = true;
    m_shownBound = text;
    m_text = text;
    setPlainText(text);
    m_display = document()->toRawText();
    indexLineBreaks();
    // Should the view have changed more than the line breaks, its own reading
    // is what the user sees and edits from now on.
    if (m_display != displayForm(m_text)) {
        m_text = m_display;
        m_text.replace(QChar::ParagraphSeparator, lineEnding());
        indexLineBreaks();
    }
    m_applying = false;
}

void SelectableTextEditor::indexLineBreaks()
{
    m_crlfViewPositions.clear();
    int view = 0;
    for (qsizetype i = 0; i < m_text.size(); ++i, ++view) {
        if (m_text.at(i) == u'\r' && i + 1 < m_text.size() && m_text.at(i + 1) == u'\n') {
            m_crlfViewPositions.push_back(view);
            ++i;
        }
    }
}

qsizetype SelectableTextEditor::textOffset(int viewPosition) const
{
    // Every CR LF before the position is one code unit longer in the text.
    const auto before = std::lower_bound(m_crlfViewPositions.begin(), m_crlfViewPositions.end(), viewPosition);
    return viewPosition + (before - m_crlfViewPositions.begin());
}

int SelectableTextEditor::viewPosition(qsizetype textOffset) const
{
    // Count the pairs that end at or before the offset (an offset between CR
    // and LF lands on the line break).
    qsizetype pairs = 0;
    for (int p : m_crlfViewPositions) {
        const qsizetype crOffset = p + pairs;
        if (crOffset >= textOffset)
            break;
        ++pairs;
    }
    return int(std::max<qsizetype>(0, textOffset - pairs));
}

QString SelectableTextEditor::lineEnding() const
{
    for (qsizetype i = 0; i < m_text.size(); ++i) {
        if (m_text.at(i) == u'\r')
            return i + 1 < m_text.size() && m_text.at(i + 1) == u'\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
        if (m_text.at(i) == u'\n')
            return QStringLiteral("\n");
    }
    return QStringLiteral("\n");
}

void SelectableTextEditor::takeEdit()
{
    const QString display = document()->toRawText();
    const qsizetype oldLength = m_display.size();
    const qsizetype newLength = display.size();
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(oldLength, newLength);
    while (prefix < shorter && m_display.at(prefix) == display.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && m_display.at(oldLength - 1 - suffix) == display.at(newLength - 1 - suffix))
        ++suffix;

    const qsizetype from = textOffset(int(prefix));
    const qsizetype to = textOffset(int(oldLength - suffix));
    QString inserted = display.mid(prefix, newLength - suffix - prefix);
    inserted.replace(QChar::ParagraphSeparator, lineEnding());
    m_text = m_text.left(from) + inserted + m_text.mid(to);
    m_display = display;
    indexLineBreaks();
    m_shownBound = m_text;
    m_textBinding.write(m_text);
    reportSelection();
}

void SelectableTextEditor::reportSelection()
{
    if (m_applying)
        return;
    const QTextCursor cursor = textCursor();
    const qsizetype start = textOffset(cursor.selectionStart());
    const qsizetype end = textOffset(cursor.selectionEnd());
    m_selectionBinding.write({start, end - start});
}

bool SelectableTextEditor::event(QEvent* event)
{
    // Undo and redo of typing stay with the view while it has some; past
    // that the shortcuts reach the page's own Undo and Redo.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->matches(QKeySequence::Undo) && !document()->isUndoAvailable())
            || (key->matches(QKeySequence::Redo) && !document()->isRedoAvailable())) {
            event->ignore();
            return false;
        }
    }
    return QPlainTextEdit::event(event);
}
