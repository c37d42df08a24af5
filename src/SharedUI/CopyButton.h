#pragma once
#include "SharedUI/QORButton.h"

// A secondary button that puts `text` on the clipboard and reads "Copied" for
// 1.5 s afterwards. Disabled while there is nothing to copy.
class CopyButton : public QORButton {
    Q_OBJECT
public:
    explicit CopyButton(const QString& text = {}, const QString& label = QStringLiteral("Copy"),
                        QWidget* parent = nullptr);

    QString copyText() const { return m_text; }
    void setCopyText(const QString& text);
    bool didCopy() const { return m_didCopy; }
    void copy();

private:
    void refresh();

    QString m_label;
    QString m_text;
    bool m_didCopy = false;
};
