#pragma once
#include "Settings/PolicyMarkdown.h"

#include <QDialog>
#include <QWidget>

class QTextEdit;

// The policy text, rendered from its small line-based Markdown subset into
// one selectable, scrolling block.
class PolicyView : public QWidget {
    Q_OBJECT
public:
    explicit PolicyView(const QString& policyText, QWidget* parent = nullptr);

    // The policy as the app carries it now (see LegalDocuments).
    static QString loadPolicyText();
    // Registers the bundled texts (a static library's resources need it).
    static void registerTexts();

    const QList<PolicyMarkdown::Line>& lines() const { return m_lines; }
    QTextEdit* textView() const { return m_text; }

private:
    void render();

    QList<PolicyMarkdown::Line> m_lines;
    QTextEdit* m_text;
};

// The policy by itself in a sheet over another window: titled "Policy", at
// least 640 by 520, closed by Done or Escape.
class PolicySheet : public QDialog {
    Q_OBJECT
public:
    explicit PolicySheet(QWidget* parent);
    PolicyView* view() const { return m_view; }

private:
    PolicyView* m_view;
};
