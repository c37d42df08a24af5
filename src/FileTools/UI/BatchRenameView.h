/*
 * Declares the widget side of batch renaming, a page built around a document that it shares with
 * other owners. The public actions choose, drop, clear and rename files, while the private build
 * methods set up the page and the refresh methods cover one part of it each. Dialogs go through
 * replaceable hooks, and the accessors expose the page's own widgets and texts so that it can be
 * driven without a user.
 */
#pragma once
#include "SharedUI/QORDialogs.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

// Declarations are enough here because the header holds these types only by pointer or reference;
// a source file that uses their members needs the full headers.
class BatchRenameDocument;
struct NumberingOptions;
class PageCommandsModifier;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListView;
class QORButton;
class QORLabel;
class QORProgressRow;
class QStackedWidget;
class QVBoxLayout;

namespace BatchRenameViews {
class PreviewModel;
}

// The Batch Rename page: files in, rules set, a live preview of every new
// name, and Rename. The outcome is summarised under the page.
class BatchRenameView : public QWidget {
    Q_OBJECT
public:
    // The file chooser and the question before clearing; tests answer directly.
    struct Panels {
        QORDialogs::ChooseFilesHook chooseFiles;
        QORDialogs::ConfirmHook confirm;
    };

    explicit BatchRenameView(std::shared_ptr<BatchRenameDocument> document, QWidget* parent = nullptr);
    // Has to be defined where PageCommandsModifier is complete, because destroying m_commands
    // deletes one. Defaulting it here would break every file that sees only the declaration.
    ~BatchRenameView() override;

    // Dereferences without a check, so the view must have been given a non-null document.
    BatchRenameDocument& document() const { return *m_document; }
    // Replaces both hooks together; to change just one, the caller must still supply the other.
    void setPanels(Panels panels) { m_panels = std::move(panels); }

    void chooseFiles();
    void confirmClear();
    void rename();
    void handleDrop(const QStringList& paths);

    static QString clearTitle(qsizetype count);
    static QString skippedNote();

    // For tests and the screenshot.
    QString fileCountText() const;
    QString readyText() const;
    QString attentionText() const;
    QString progressText() const;
    QWidget* resultSummary() const { return m_report; }
    QORButton* renameButton() const { return m_rename; }
    QORButton* clearButton() const { return m_clear; }
    QListView* previewList() const { return m_list; }
    bool isEmptyStateShown() const;
    QCheckBox* numberingToggle() const { return m_numbering; }
    QLineEdit* startField() const { return m_start; }
    QLineEdit* padField() const { return m_pad; }
    // The sentence under the number fields when a value was out of range.
    QString numberLimitText() const;
    QLineEdit* separatorField() const { return m_separator; }
    QComboBox* positionPicker() const { return m_position; }
    QLineEdit* findField() const { return m_find; }
    QComboBox* casePicker() const { return m_case; }

private:
    void build();
    QWidget* buildRules();
    QWidget* buildPreview();
    QWidget* buildActions();
    void refreshRules();
    void refreshRows();
    void refreshFileCount();
    void refreshProgress();
    void refreshReport();
    // The callable gets the options by mutable reference, so it edits them in place and returns
    // nothing.
    void editNumbering(const std::function<void(NumberingOptions&)>& change);
    void setDropTargeted(bool targeted);

    std::shared_ptr<BatchRenameDocument> m_document;
    Panels m_panels;
    std::unique_ptr<PageCommandsModifier> m_commands;

    // From here on the members are plain pointers that start null and delete nothing themselves,
    // so accessors return null until the widgets have been created.
    QVBoxLayout* m_column = nullptr;
    QCheckBox* m_trim = nullptr;
    QLineEdit* m_find = nullptr;
    QLineEdit* m_replace = nullptr;
    QCheckBox* m_caseSensitive = nullptr;
    QComboBox* m_case = nullptr;
    QLineEdit* m_prefix = nullptr;
    QLineEdit* m_suffix = nullptr;
    QCheckBox* m_numbering = nullptr;
    QWidget* m_numberingRows = nullptr;
    QLineEdit* m_start = nullptr;
    QLineEdit* m_pad = nullptr;
    QORLabel* m_numberLimit = nullptr;
    QLineEdit* m_separator = nullptr;
    QComboBox* m_position = nullptr;

    QWidget* m_dropArea = nullptr;
    QORLabel* m_fileCount = nullptr;
    QStackedWidget* m_previewStack = nullptr;
    QListView* m_list = nullptr;
    BatchRenameViews::PreviewModel* m_model = nullptr;

    QORButton* m_clear = nullptr;
    QORLabel* m_ready = nullptr;
    QORLabel* m_attention = nullptr;
    QORButton* m_rename = nullptr;
    QORProgressRow* m_progress = nullptr;
    QWidget* m_report = nullptr;
};
