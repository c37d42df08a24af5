#pragma once
#include "Backup/Model/BackupJob.h"
#include "Backup/Sources/BackupAdvice.h"
#include "Backup/Sources/BackupScan.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class BackupOwnSkipListSection;
class BackupScanCard;
class BackupScanRunner;
class QLabel;
class QVBoxLayout;

// What the job editor backs up: the folder and its chosen subfolders, the
// scan of what that covers with its advice, and the job's own skip list.
// It edits the editor's draft in place and owns the scan; the editor places
// its cards in the sheet's column and refreshes it with the rest.
class BackupEditorSourceSection : public QObject {
    Q_OBJECT
public:
    // Where the open panel's answer comes from; tests replace it.
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent)>;
    static void setFolderChooser(FolderChooser chooser);

    // `sheetParent` is the editor: the panels and sheets open over it.
    BackupEditorSourceSection(BackupJob& draft, QWidget* sheetParent);

    // The cards, built once, in the order the editor places them.
    QWidget* buildSourceCard();
    // The scan card and, below it, where a failed advice is told.
    void addScanCard(QVBoxLayout* column, QWidget* page);
    BackupOwnSkipListSection* buildOwnSkipList(QWidget* page);

    void refresh();
    void refreshAdviceError();

    const std::optional<BackupScan>& scan() const { return m_scan; }
    bool isScanning() const { return m_isScanning; }
    // Chosen rules are being added to the shared skip list.
    bool isAddingAdvice() const { return m_addingAdvice; }
    const std::optional<QString>& adviceError() const { return m_adviceError; }
    QString ownSkipText() const { return m_ownSkipText; }
    BackupScanCard* scanCard() const { return m_scanCard; }
    BackupOwnSkipListSection* ownSkipList() const { return m_ownSkip; }

    void chooseSourceFolder();
    void applySourceFolder(const QString& path);
    void applyFolderChoice(const QStringList& subpaths);
    void applyAdvice(const QList<BackupAdvice>& groups);
    void editSkipRules();
    void setOwnSkipText(const QString& text);
    void startScan();
    void cancelScan();

    static QString subfolderSummary(int count);

Q_SIGNALS:
    // The draft changed: the whole sheet is refreshed.
    void changed();
    // Only this section's state changed.
    void edited();
    void scanFinished();
    // A folder was chosen for a job without a name.
    void defaultNameChosen(const QString& name);
    // The job's own skip list is to be brought into view.
    void ownSkipListWanted();

private:
    // Makes the rules a scan or the folder picker follows; may read a file.
    std::function<QStringList()> scanRules() const;
    void openFolderPicker(const QStringList& rules);

    BackupJob& m_draft;
    QWidget* m_sheetParent;
    std::optional<BackupScan> m_scan;
    bool m_isScanning = false;
    bool m_addingAdvice = false;
    std::optional<QString> m_adviceError;
    QString m_ownSkipText;
    BackupScanRunner* m_scanner;
    QTimer m_skipDebounce;

    QLabel* m_sourceLabel = nullptr;
    QWidget* m_subfolderBox = nullptr;
    QLabel* m_subfolderSummary = nullptr;
    QLabel* m_subfolderList = nullptr;
    BackupScanCard* m_scanCard = nullptr;
    QVBoxLayout* m_adviceErrorSlot = nullptr;
    BackupOwnSkipListSection* m_ownSkip = nullptr;
};
