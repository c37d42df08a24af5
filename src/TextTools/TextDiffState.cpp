#include "TextTools/TextDiffState.h"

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

void TextDiffState::compare()
{
    m_errorMessage.reset();
    auto result = LineDiff::diff(m_originalText, m_changedText);
    if (result) {
        m_diffLines = std::move(*result);
    } else {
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
    Q_EMIT textsChanged();
    Q_EMIT resultChanged();
}
