#pragma once
#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PDFPageListModel;
class PDFPageListView;
class PDFWorkspace;
class PageCommandsModifier;
class QORButton;
class QORLabel;
class QStackedWidget;
class QToolButton;

// The PDF Utilities page: add PDFs (button, drop, File menu), one row per
// page with its thumbnail, select by clicking, rotate, delete, reorder by
// dragging, extract the selection, split into one file per page, and save.
// Every edit is one call into the workspace, which lives in the state store.
class PDFUtilitiesView : public QWidget {
    Q_OBJECT
public:
    // Where files, folders and confirmations come from; tests answer directly.
    struct Panels {
        std::function<QList<QUrl>(QWidget* parent)> openPDFs;
        // A destination for a PDF, offered under `suggestedName`.
        std::function<std::optional<QUrl>(QWidget* parent, const QString& suggestedName)> savePDF;
        std::function<std::optional<QUrl>(QWidget* parent)> chooseFolder;
        // Asks before a destructive action; runs `confirmed` only on yes.
        std::function<void(QWidget* parent, const QString& title, const QString& message, const QString& action,
                           std::function<void()> confirmed)>
            confirm;
    };

    explicit PDFUtilitiesView(std::shared_ptr<PDFWorkspace> workspace, QWidget* parent = nullptr);
    ~PDFUtilitiesView() override;

    void setPanels(Panels panels) { m_panels = std::move(panels); }
    PDFWorkspace& workspace() const { return *m_workspace; }

    void openPDFs();
    void save();
    void saveAs();
    void extractSelected();
    void splitToFolder();
    void confirmDelete();
    void confirmClear();
    // Each file is added on its own, in the order given.
    void handleDrop(const QList<QUrl>& urls);

    // For tests and the screenshot.
    PDFPageListView* pageList() const { return m_list; }
    QString pagesCountText() const;
    QString footerNameText() const;
    bool showsMergedNote() const;
    std::optional<QString> shownMessage() const;
    bool isDropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool targeted);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void refresh();
    QORButton* addButton(const QString& name, const QString& title, const QString& symbol);

    std::shared_ptr<PDFWorkspace> m_workspace;
    Panels m_panels;
    std::unique_ptr<PageCommandsModifier> m_commands;
    bool m_dropTargeted = false;

    PDFPageListModel* m_model = nullptr;
    PDFPageListView* m_list = nullptr;
    QWidget* m_box = nullptr;
    QStackedWidget* m_boxContent = nullptr;
    QORLabel* m_countLabel = nullptr;
    QORLabel* m_nameLabel = nullptr;
    QORLabel* m_mergedLabel = nullptr;
    QORLabel* m_messageLabel = nullptr;
    QToolButton* m_dismiss = nullptr;
    QORButton* m_rotateLeft = nullptr;
    QORButton* m_rotateRight = nullptr;
    QORButton* m_delete = nullptr;
    QORButton* m_selectAll = nullptr;
    QORButton* m_deselect = nullptr;
    QORButton* m_extract = nullptr;
    QORButton* m_split = nullptr;
    QORButton* m_save = nullptr;
    QORButton* m_saveAs = nullptr;
    QORButton* m_clear = nullptr;
};
