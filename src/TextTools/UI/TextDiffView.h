/*
 * Declares a page widget that keeps its controls but not its data: texts, result and messages live
 * in the TextDiffState it refers to, while the DiffLineModel holds the lines on show. The
 * accessors hand out the page's own widgets, which are valid only as long as the page is.
 */
#pragma once
#include <QWidget>

class QListView;
class QPlainTextEdit;
class SelectableTextEditor;
class DiffLineModel;
class QORButton;
class QORCard;
class QORLabel;
class TextDiffState;

// The Diff page: two editors, Compare and Clear, and the changes as a
// coloured list with "Copy unified diff" and the count of changed lines.
class TextDiffView : public QWidget {
    Q_OBJECT
public:
    explicit TextDiffView(TextDiffState& state, QWidget* parent = nullptr);

    void copyUnifiedDiff();
    bool didCopy() const { return m_didCopy; }

    // For tests and screenshots.
    QPlainTextEdit* originalEditor() const;
    QPlainTextEdit* changedEditor() const;
    QORButton* compareButton() const { return m_compare; }
    QORButton* copyButton() const { return m_copy; }
    QORCard* changesCard() const { return m_changesCard; }
    QORLabel* errorLabel() const { return m_error; }
    QORLabel* noticeLabel() const { return m_notice; }
    QORLabel* countLabel() const { return m_count; }
    QListView* list() const { return m_list; }
    DiffLineModel* model() const { return m_model; }

private:
    void build();
    void syncTexts();
    void syncResult();
    void refreshCopyTitle();

    // Held by reference, so the state must outlive the page.
    TextDiffState& m_state;
    DiffLineModel* m_model;
    // The widget pointers from here on are null until build() fills them in.
    SelectableTextEditor* m_original = nullptr;
    SelectableTextEditor* m_changed = nullptr;
    QORButton* m_compare = nullptr;
    QORLabel* m_error = nullptr;
    QORLabel* m_notice = nullptr;
    QORCard* m_changesCard = nullptr;
    QWidget* m_filler = nullptr;
    QListView* m_list = nullptr;
    QORButton* m_copy = nullptr;
    QORLabel* m_count = nullptr;
    // True from a copy until the timer resets it; picks the copy button's title.
    bool m_didCopy = false;
};
