#pragma once
#include "TextTools/LineDiff.h"

#include <QObject>

#include <optional>

// The Diff workspace's model: both texts, the last result and the last
// failure. Editing a text leaves the result alone until the next compare.
// One per window, kept in the state store; main thread only.
class TextDiffState : public QObject {
    Q_OBJECT
public:
    explicit TextDiffState(QObject* parent = nullptr);

    const QString& originalText() const { return m_originalText; }
    const QString& changedText() const { return m_changedText; }
    void setOriginalText(const QString& text);
    void setChangedText(const QString& text);
    const std::optional<QList<DiffLine>>& diffLines() const { return m_diffLines; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // A remark on the last result: the texts differ only in their line endings.
    const std::optional<QString>& notice() const { return m_notice; }
    // The sentence for two texts that are the same but for their line endings; none otherwise.
    static std::optional<QString> lineEndingNotice(const QString& original, const QString& changed);

    bool canCompare() const { return !m_originalText.isEmpty() || !m_changedText.isEmpty(); }
    void compare();
    void clear();

Q_SIGNALS:
    void textsChanged();
    void resultChanged(); // diffLines, errorMessage or notice

private:
    QString m_originalText;
    QString m_changedText;
    std::optional<QList<DiffLine>> m_diffLines;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_notice;
};
