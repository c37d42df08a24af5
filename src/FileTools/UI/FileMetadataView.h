#pragma once
#include "SharedUI/QORDialogs.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class FileMetadataState;
class QLabel;
class QListView;
class QORButton;
class QORDropZone;
class QORLabel;
class QORProgressRow;
class QStackedWidget;
class QVBoxLayout;

namespace FileMetadataViews {
class ItemModel;
}

// The Metadata page: files in, the title each will get, one button that
// writes them all, and the counts of the last write.
class FileMetadataView : public QWidget {
    Q_OBJECT
public:
    // The file chooser, the question before clearing and the exiftool check;
    // tests answer directly.
    struct Panels {
        QORDialogs::ChooseFilesHook chooseFiles;
        QORDialogs::ConfirmHook confirm;
        // Whether exiftool can be found now.
        std::function<bool()> exiftoolAvailable;
    };

    explicit FileMetadataView(std::shared_ptr<FileMetadataState> state, QWidget* parent = nullptr);
    ~FileMetadataView() override;

    FileMetadataState& state() const { return *m_state; }
    void setPanels(Panels panels);

    void chooseFiles();
    void confirmClear();
    void startWrite();
    void handleDrop(const QStringList& paths);

    static QString reportNote();
    static QString exiftoolHint();

    // For tests and the screenshot.
    QString countText() const;
    QString writeButtonText() const;
    bool isHintShown() const;
    bool isDropZoneShown() const;
    bool isPreviewShown() const;
    bool isReportShown() const;
    QStringList reportNumbers() const;
    QString reportNoteText() const;
    QColor failedNumberColor() const;
    QORButton* writeButton() const { return m_write; }
    QListView* itemList() const { return m_list; }
    QStringList badgeTexts() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* buildInput();
    QWidget* buildPreview();
    QWidget* buildReport();
    void refreshItems();
    void refreshHint();
    void refreshWriting();
    void refreshReport();
    void setDropTargeted(bool targeted);

    std::shared_ptr<FileMetadataState> m_state;
    Panels m_panels;

    QVBoxLayout* m_column = nullptr;
    QWidget* m_input = nullptr;
    QStackedWidget* m_inputStack = nullptr;
    QORDropZone* m_dropZone = nullptr;
    QORLabel* m_count = nullptr;
    QORButton* m_clear = nullptr;
    QWidget* m_hint = nullptr;
    QWidget* m_preview = nullptr;
    QListView* m_list = nullptr;
    FileMetadataViews::ItemModel* m_model = nullptr;
    QORButton* m_write = nullptr;
    QORProgressRow* m_progress = nullptr;
    QWidget* m_report = nullptr;
    QList<QORLabel*> m_reportNumbers;
    QORLabel* m_reportNote = nullptr;
};
