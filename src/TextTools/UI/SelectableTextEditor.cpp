#include "TextTools/UI/SelectableTextEditor.h"

#include "OS/FutureCall.h"
#include "SharedUI/QORTheme.h"
#include "TextTools/TextUnicode.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace {

// Code units the view turns into its own paragraph separator, besides CR and LF.
bool becomesViewParagraph(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x2029 || u == 0xFDD0 || u == 0xFDD1;
}

// What the view makes of a text: every CR LF, CR and LF, and the code units
// above, becomes one paragraph separator; everything else stays code unit
// for code unit.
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
        } else if (c == u'\n' || becomesViewParagraph(c)) {
            out += QChar::ParagraphSeparator;
        } else {
            out += c;
        }
    }
    return out;
}

// The text for a view that changed more than displayForm() expects: where
// the view agrees with the text, the text's own code units (line endings
// included) stay; elsewhere the view's, with its separators as `lineEnding`.
QString mergedWithView(const QString& text, const QString& display, const QString& expected, const QString& lineEnding)
{
    if (display.size() != expected.size()) {
        QString out = display;
        out.replace(QChar::ParagraphSeparator, lineEnding);
        return out;
    }
    QString out;
    out.reserve(text.size());
    qsizetype source = 0;
    for (qsizetype v = 0; v < display.size(); ++v) {
        // The stretch of the text that became view character v.
        const qsizetype width = text.at(source) == u'\r' && source + 1 < text.size() && text.at(source + 1) == u'\n' ? 2 : 1;
        if (display.at(v) == expected.at(v))
            out += QStringView(text).mid(source, width);
        else if (display.at(v) == QChar::ParagraphSeparator)
            out += lineEnding;
        else
            out += display.at(v);
        source += width;
    }
    return out;
}

// Texts this long are prepared on a worker and filled in slices, so that the
// GUI thread never holds still for the whole of one.
constexpr qsizetype slicedFrom = 64 * 1024;
constexpr qsizetype sliceLength = 32 * 1024;

std::vector<int> crlfViewPositions(const QString& text)
{
    std::vector<int> positions;
    int view = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++view) {
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            positions.push_back(view);
            ++i;
        }
    }
    return positions;
}

} // namespace

SelectableTextEditor::SelectableTextEditor(QORBinding<QString> text, QORBinding<TextSelection> selection,
                                           QWidget* parent)
    : QPlainTextEdit(parent), m_textBinding(std::move(text)), m_selectionBinding(std::move(selection))
{
    setFont(QORTheme::mono(13));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A bar only when there is something to scroll to.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(false);
    const QString initial = m_textBinding.value();
    showText(initial.size() < slicedFrom ? initial : QString());
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_applying)
            takeEdit();
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &SelectableTextEditor::reportSelection);
    connect(this, &QPlainTextEdit::selectionChanged, this, &SelectableTextEditor::reportSelection);
    if (initial.size() >= slicedFrom)
        sync();
}

void SelectableTextEditor::setReadOnly(bool readOnly)
{
    m_wantReadOnly = readOnly;
    if (!m_fill && !m_preparing)
        QPlainTextEdit::setReadOnly(readOnly);
}

void SelectableTextEditor::sync()
{
    const QString bound = m_textBinding.value();
    if (m_fill || m_preparing) {
        const QString& target = m_fill ? m_fill->bound : *m_preparing;
        if (bound == target)
            return;
    } else if (bound == m_shownBound) {
        return;
    }
    if (bound.size() >= slicedFrom || m_text.size() >= slicedFrom) {
        startFill(bound);
        return;
    }
    if (m_fill || m_preparing) {
        // A short text replaces a long one still on its way.
        ++m_fillGeneration;
        m_fill.reset();
        m_preparing.reset();
        QPlainTextEdit::setReadOnly(m_wantReadOnly);
    } else if (TextUnicode::canonicallyEqual(bound, m_text)) {
        return;
    }
    const qsizetype remembered = textOffset(std::min(textCursor().position(), textCursor().anchor()));
    showText(bound);
    QTextCursor caret = textCursor();
    caret.setPosition(viewPosition(std::min<qsizetype>(bound.size(), remembered)));
    setTextCursor(caret);
    reportSelection();
}

SelectableTextEditor::Prepared SelectableTextEditor::prepare(const QString& bound, const QString& shown)
{
    Prepared prepared;
    if (TextUnicode::canonicallyEqual(bound, shown)) {
        prepared.equal = true;
        return prepared;
    }
    prepared.display = displayForm(bound);
    prepared.crlfViewPositions = crlfViewPositions(bound);
    return prepared;
}

void SelectableTextEditor::startFill(const QString& bound)
{
    const quint64 generation = ++m_fillGeneration;
    // The caret comes back where it was once the new text is in.
    const qsizetype remembered = m_fill ? m_fill->remembered
                                        : textOffset(std::min(textCursor().position(), textCursor().anchor()));
    m_fill.reset();
    m_preparing = bound;
    QPlainTextEdit::setReadOnly(true);
    os::whenFinished(this, QtConcurrent::run(&SelectableTextEditor::prepare, bound, m_text),
                     [this, bound, generation, remembered](Prepared prepared) {
        if (generation != m_fillGeneration)
            return;
        m_preparing.reset();
        if (prepared.equal) {
            // The view already shows this text, only written otherwise.
            m_shownBound = bound;
            QPlainTextEdit::setReadOnly(m_wantReadOnly);
            return;
        }
        m_applying = true;
        document()->setUndoRedoEnabled(false);
        clear();
        m_applying = false;
        m_shownBound = bound;
        m_text = bound;
        m_crlfViewPositions = std::move(prepared.crlfViewPositions);
        m_fill = Fill{bound, std::move(prepared.display), 0, remembered};
        fillSlice(generation);
    });
}

void SelectableTextEditor::fillSlice(quint64 generation)
{
    if (generation != m_fillGeneration || !m_fill)
        return;
    Fill& fill = *m_fill;
    qsizetype end = std::min(fill.display.size(), fill.filled + sliceLength);
    // A surrogate pair stays whole within one slice.
    if (end > fill.filled && end < fill.display.size() && fill.display.at(end - 1).isHighSurrogate())
        ++end;
    m_applying = true;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(fill.display).mid(fill.filled, end - fill.filled).toString());
    m_applying = false;
    fill.filled = end;
    if (fill.filled < fill.display.size())
        QTimer::singleShot(0, this, [this, generation] { fillSlice(generation); });
    else
        finishFill();
}

void SelectableTextEditor::finishFill()
{
    Fill fill = std::move(*m_fill);
    m_fill.reset();
    m_applying = true;
    document()->setUndoRedoEnabled(true);
    m_display = document()->toRawText();
    if (m_display != fill.display)
        m_text = mergedWithView(m_text, m_display, fill.display, lineEnding()), indexLineBreaks();
    m_applying = false;
    QPlainTextEdit::setReadOnly(m_wantReadOnly);
    QTextCursor caret = textCursor();
    caret.setPosition(viewPosition(std::min<qsizetype>(m_text.size(), fill.remembered)));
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
    const QString expected = displayForm(m_text);
    if (m_display != expected) {
        m_text = mergedWithView(m_text, m_display, expected, lineEnding());
        indexLineBreaks();
    }
    m_applying = false;
}

void SelectableTextEditor::indexLineBreaks()
{
    m_crlfViewPositions = crlfViewPositions(m_text);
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
    if (m_inserting && !inserted.isEmpty() && inserted == displayForm(*m_inserting))
        inserted = *m_inserting;
    else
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

void SelectableTextEditor::insertFromMimeData(const QMimeData* source)
{
    if (source && source->hasText())
        m_inserting = source->text();
    QPlainTextEdit::insertFromMimeData(source);
    m_inserting.reset();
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
