/*
 * Declares a page widget that puts two tasks, creating and opening an archive, in front of one
 * shared ArchiveWorkspace. The view itself holds a share of that workspace, the current mode, a
 * replaceable set of dialog hooks and raw pointers to its widgets. Widget and model classes are
 * forward declared because only pointers to them appear here, so including this header does not
 * pull in theirs. The text and state getters let a test read the page without reaching its private
 * members.
 */
#pragma once
#include "SharedUI/QORDialogs.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ArchiveWorkspace;
class QComboBox;
class QLabel;
class QListView;
class QORButton;
class QORLabel;
class QORSegmentedSwitch;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ArchiveViews {
class RowModel;
}

// The Archives page: gather files and pack them into one new archive, or
// open an archive, look inside and extract it. Banners for the running
// operation and the last outcome, and this session's extractions, sit below.
class ArchiveUtilitiesView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { create, open };

    // Where the panels and confirmations come from; tests answer directly.
    struct Panels {
        QORDialogs::ChooseFilesHook chooseInputs;
        // The optional result leaves room for a dialog that closes without a choice, which an
        // empty string alone would not tell apart from a path.
        std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName)> chooseArchiveDestination;
        std::function<std::optional<QString>(QWidget* parent)> chooseArchive;
        std::function<std::optional<QString>(QWidget* parent)> chooseExtractFolder;
        QORDialogs::ConfirmHook confirm;
        std::function<void(const QString& path)> reveal;
    };

    // The pointer is taken by value and kept, so the workspace lives at least as long as the view,
    // even if the caller drops its own share.
    explicit ArchiveUtilitiesView(std::shared_ptr<ArchiveWorkspace> workspace, QWidget* parent = nullptr);
    ~ArchiveUtilitiesView() override;

    // Dereferences without a check, so the view must be built with a non-null workspace.
    ArchiveWorkspace& workspace() const { return *m_workspace; }
    // Replaces the whole set at once: a hook left unset in the argument ends up unset here too,
    // and the earlier one is not kept.
    void setPanels(Panels panels) { m_panels = std::move(panels); }

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);

    void addFiles();
    void createArchiveWithPanel();
    void openArchiveWithPanel();
    void extractWithPanel();
    void confirmClearInputs();
    void confirmCloseArchive();
    // The first archive among dropped paths, by its name; others are ignored.
    void openFirstArchive(const QStringList& paths);
    void handleDrop(const QStringList& paths);

    // Formats offered now, by their page names.
    QStringList formatTitles() const;
    // Static, so the wording for a given count can be checked without building a view.
    static QString clearTitle(qsizetype count);

    // For tests and the screenshot.
    QString inputsTitle() const;
    QString inputsCount() const;
    QString archiveTitle() const;
    QString archiveCount() const;
    QString progressText() const;
    QString reportText() const;
    bool isReportShown() const;
    bool isProgressShown() const;
    bool isRevealShown() const;
    QString emptyArchiveText() const;
    int openPaneState() const; // 0 nothing open, 1 empty archive, 2 entries
    QComboBox* formatPicker() const { return m_formatPicker; }
    QORButton* createButton() const { return m_create; }
    QORButton* extractButton() const { return m_extract; }
    QListView* inputList() const { return m_inputList; }
    QListView* entryList() const { return m_entryList; }
    QWidget* historySection() const { return m_history; }
    QStringList historyLines() const;

private:
    void build();
    QWidget* buildModeSwitch();
    QWidget* buildCreatePane();
    QWidget* buildOpenPane();
    QWidget* buildBanners();
    void refreshInputs();
    void refreshFormat();
    void refreshPreview();
    void refreshBusy();
    void refreshReport();
    void refreshHistory();
    void setDropTargeted(QWidget* area, bool targeted);

    std::shared_ptr<ArchiveWorkspace> m_workspace;
    Panels m_panels;
    // Must agree with what the mode switch and the pane stack show first.
    Mode m_mode = Mode::create;

    // The widget pointers start null, so nothing may dereference them before they are assigned.
    QORSegmentedSwitch* m_modeSwitch = nullptr;
    QStackedWidget* m_panes = nullptr;

    QWidget* m_createDrop = nullptr;
    QORLabel* m_inputsTitle = nullptr;
    QORLabel* m_inputsCount = nullptr;
    QStackedWidget* m_inputStack = nullptr;
    QListView* m_inputList = nullptr;
    ArchiveViews::RowModel* m_inputModel = nullptr;
    QORButton* m_clear = nullptr;
    QComboBox* m_formatPicker = nullptr;
    QORButton* m_create = nullptr;

    QWidget* m_openDrop = nullptr;
    QORLabel* m_archiveTitle = nullptr;
    QORLabel* m_archiveCount = nullptr;
    QStackedWidget* m_entryStack = nullptr;
    QORLabel* m_emptyArchive = nullptr;
    QListView* m_entryList = nullptr;
    ArchiveViews::RowModel* m_entryModel = nullptr;
    QORButton* m_close = nullptr;
    QORButton* m_extract = nullptr;

    QWidget* m_progress = nullptr;
    QORLabel* m_progressLabel = nullptr;
    QWidget* m_report = nullptr;
    QLabel* m_reportIcon = nullptr;
    QORLabel* m_reportText = nullptr;
    QORButton* m_reveal = nullptr;
    QWidget* m_history = nullptr;
    QVBoxLayout* m_historyRows = nullptr;
};
