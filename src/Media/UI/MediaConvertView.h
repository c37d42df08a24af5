#pragma once
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <functional>

class MediaConvertModel;
class MediaConvertJobListView;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QTimer;
class QORButton;
class QORCard;
class QORDropZone;
class QORLabel;
class QAbstractButton;

// The Convert & Trim page: input list, target, trim and the run controls
// over the application's one conversion queue. The file list is a view over
// the queue's row model (rows repaint on their own); the rest of the page
// follows the queue at most about ten times a second.
class MediaConvertView : public QWidget {
    Q_OBJECT
public:
    explicit MediaConvertView(MediaConvertModel& model, QWidget* parent = nullptr);

    // The panels that pick files or a folder (tests supply paths).
    std::function<QStringList(QWidget*)> chooseFilesPanel;
    std::function<QStringList(QWidget*)> chooseFolderPanel;

    // Draws the model's current state now (the page otherwise coalesces).
    void refreshNow();
    // Hands dropped or chosen paths to the queue.
    void addPaths(const QStringList& paths);

    QORDropZone* dropZone() const { return m_dropZone; }
    QORButton* convertButton() const { return m_convert; }
    QORLabel* summaryLabel() const { return m_summary; }
    QORLabel* messageLabel() const { return m_message; }
    QORLabel* noteLabel() const { return m_note; }
    QWidget* optionsCard() const;
    QWidget* trimSection() const { return m_trimSection; }
    MediaConvertJobListView* jobListView() const { return m_list; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRefresh();
    void chooseFiles();
    void chooseFolder();

    MediaConvertModel& m_model;
    QTimer* m_refresh;
    QORCard* m_inputCard;
    QORCard* m_optionsCard;
    QORDropZone* m_dropZone;
    QWidget* m_emptyPanel;
    QWidget* m_listPanel;
    QORLabel* m_summary;
    QORButton* m_revealAll;
    QORButton* m_clearFinished;
    QORButton* m_add;
    QORButton* m_addFolder;
    QORButton* m_clear;
    MediaConvertJobListView* m_list;
    QList<QAbstractButton*> m_chips;
    QWidget* m_trimSection;
    QCheckBox* m_trimSwitch;
    QWidget* m_trimFields;
    QLineEdit* m_from;
    QLineEdit* m_to;
    QORLabel* m_of;
    QORButton* m_convert;
    QORButton* m_cancelAll;
    QORButton* m_stopAfter;
    QProgressBar* m_overall;
    QORLabel* m_overallPercent;
    QORLabel* m_note;
    QORLabel* m_message;
};
