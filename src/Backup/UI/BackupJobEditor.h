#pragma once
#include "Backup/Model/BackupConnection.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/BackupSchedule.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Sources/BackupScan.h"
#include "Backup/UI/BackupEditorSourceSection.h"
#include "Backup/UI/BackupEncryptionDraft.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class BackupEditorDestinationSection;
class BackupEncryptionSection;
class BackupKeySavedSheet;
class BackupOwnSkipListSection;
class BackupRetentionSectionView;
class BackupScanCard;
class BackupScheduleSectionView;
class ForeignJobRemovalController;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

// The sheet in which the user sets up a new backup or changes one. It edits a
// copy of the job (the draft); nothing reaches the job store, the schedule or
// the keyring until Save has passed every check. Then it hands the job to
// its owner through onSave and installs or removes the job's schedule.
//
// The sheet is composed of its sections: what to back up (source, scan, own
// skip list), where it goes (service, account, folder), privacy, old
// versions and when to run. The editor owns the draft, the name, the save
// with its checks and the delete; the sections edit their part of the draft.
//
// The owner opens it with open(…) (or the constructor) and closes it from
// its callbacks: onSave after it stored the job, onDelete after it deleted
// it, onCancel. The editor never closes itself.
class BackupJobEditor : public QDialog {
    Q_OBJECT
public:
    struct Callbacks {
        // Stores the finished job. Returns the sentence to show when the job
        // could not be stored; the editor then stays open and installs nothing.
        std::function<std::optional<QString>(const BackupJob&)> onSave;
        std::function<void()> onDelete;
        std::function<void()> onCancel;
        // Every removal report of the editor's own offers to remove other
        // scheduled jobs, so the owner can show it after the sheet closed.
        std::function<void(const BackupScheduler::RemovalReport&)> onRemovalReport;
        // A record the editor keeps in the background (the list of passwords
        // awaiting a saved copy) did not reach the settings file; the owner
        // shows the sentence, also after the sheet closed.
        std::function<void(const QString& sentence)> onWriteFailed;
    };

    BackupJobEditor(const BackupJob& job, Callbacks callbacks, QWidget* parent = nullptr);
    ~BackupJobEditor() override;

    // The job "Set up a backup" starts from: a new id, no folder, the default
    // destination folder, 90 days of versions, no schedule or encryption.
    static BackupJob newJobTemplate();
    // Stores a job in the shared job store; the sentence when the write failed.
    static std::optional<QString> storeInSharedStore(const BackupJob& job);

    // --- What the owner and tests read ------------------------------------
    const BackupJob& draft() const { return m_draft; }
    bool isNew() const { return m_isNew; }
    bool canSave() const;
    bool isSaving() const { return m_isSaving; }
    const std::optional<QString>& saveError() const { return m_saveError; }
    const std::optional<QString>& adviceError() const { return m_source->adviceError(); }
    const std::optional<BackupScan>& scan() const { return m_source->scan(); }
    bool isScanning() const { return m_source->isScanning(); }
    const BackupEncryptionDraft& encryptionDraft() const { return m_encryptionDraft; }
    bool isConfirmingNarrowing() const { return m_narrowingBox != nullptr; }
    BackupKeySavedSheet* keySavedSheet() const { return m_keySheet; }
    const std::optional<BackupJob>& pendingKeyJob() const { return m_pendingKeyJob; }
    QString ownSkipText() const { return m_source->ownSkipText(); }
    bool scheduleEnabled() const;
    const BackupSchedule& schedule() const;

    // --- Pure rules, shared with tests ------------------------------------
    // What an existing job stops covering when its subfolders change.
    static std::optional<QString> narrowedAway(bool isNew, const QStringList& original, const QStringList& current);
    // The sentence of the destination check, naming the other job.
    static QString destinationConflictMessage(const BackupJob& other, const QString& folder);
    static QString deletionMessage(const QStringList& foreignLabels);
    static QString deleteTitle(const QString& name);

    // --- What the user does (also driven by tests) ------------------------
    // The sections carry the rest of what the user does in them.
    BackupEditorSourceSection* sourceSection() const { return m_source; }
    BackupEditorDestinationSection* destinationSection() const { return m_destination; }
    void setName(const QString& name);
    // The folder the open panel returned.
    void applySourceFolder(const QString& path);
    void applyFolderChoice(const QStringList& subpaths);
    void setProviderSelection(const std::optional<QString>& providerID);
    void selectAccount(const BackupConnection& connection);
    void signInWithBrowser();
    // The unlink confirmation's "Unlink".
    void unlinkAccount(const BackupConnection& connection);
    ForeignJobRemovalController* foreignRemoval() const;
    bool isConnecting() const;
    // The sentence under the connect controls after a failed connect.
    QString connectError() const;
    const std::optional<QString>& unlinkError() const;
    void setRemoteFolder(const QString& folder);
    void setEncryptionDraft(const BackupEncryptionDraft& draft);
    // The retention binding: reads 0 for none or below 1; writes 0…3650.
    int retentionDays() const;
    void setRetentionDays(int days);
    void setScheduleEnabled(bool enabled);
    void setSchedule(const BackupSchedule& schedule);

    void save();
    // After the narrowing confirmation's "Save anyway".
    void performSave();
    BackupJob builtJob() const;
    void confirmKeySaved(const BackupJob& job);
    // Cancel, Escape or the close button: asks first when anything was
    // changed since the sheet opened, so a filled-in job is not lost by a slip.
    void cancel();
    // Closes without saving, not asking (the confirmation's "Discard").
    void discard();
    bool hasChanges() const;
    void requestDelete();
    // The delete confirmation's "Delete".
    void confirmDelete();

    // What the editor asks of the scheduler. Both are replaceable for tests.
    struct SchedulerHooks {
        // Installs the job's schedule, or removes it when the job has none.
        // Blocking (it runs the service manager): called off the GUI thread.
        std::function<void(const BackupJob&)> applySchedule;
        // Labels of other scheduled jobs on this computer that use a remote,
        // from what the scheduler last found; never blocks.
        std::function<QStringList(const QString& remoteName)> foreignJobLabels;
    };
    static SchedulerHooks& schedulerHooks();

    // Where the open panel's answer comes from; tests replace it.
    using FolderChooser = BackupEditorSourceSection::FolderChooser;
    static void setFolderChooser(FolderChooser chooser);

    // The editor's widgets, for tests and the owner's keyboard focus.
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QLineEdit* nameField() const { return m_nameField; }
    QLineEdit* folderField() const;
    BackupScanCard* scanCard() const { return m_source->scanCard(); }
    BackupEncryptionSection* encryptionSection() const { return m_encryption; }
    BackupRetentionSectionView* retentionSection() const { return m_retention; }
    BackupOwnSkipListSection* ownSkipListSection() const { return m_source->ownSkipList(); }
    QString narrowingMessage() const { return m_narrowingMessage; }
    // Every text of the sheet's visible labels, for tests.
    QStringList visibleTexts() const;

Q_SIGNALS:
    // The draft or any editor state changed (for the owner's and tests' eyes).
    void stateChanged();
    // A scan finished and its result is shown.
    void scanFinished();

public Q_SLOTS:
    void reject() override;

private:
    void buildLayout();
    QWidget* buildNameCard();
    QWidget* buildBottomBar();
    void refresh();
    void refreshErrors();
    void refreshSaveButton();
    void startPasswordCheck(const BackupJob& job, const QString& rclonePath);
    void showKeySavedSheet(const BackupJob& job);
    void commit(const BackupJob& job);
    void showNarrowingConfirmation(const QString& what);
    void scrollToOwnSkipList();

    Callbacks m_callbacks;
    BackupJob m_draft;
    const bool m_isNew;
    const QStringList m_originalSubpaths;
    std::optional<QString> m_saveError;
    BackupEncryptionDraft m_encryptionDraft;
    std::optional<BackupJob> m_pendingKeyJob;
    bool m_isSaving = false;
    // Set once the owner was told to close the sheet (cancel, delete, saved):
    // a password check that ends afterwards changes nothing.
    bool m_closed = false;

    BackupEditorSourceSection* m_source;
    BackupEditorDestinationSection* m_destination;

    QScrollArea* m_scroll = nullptr;
    QLineEdit* m_nameField = nullptr;
    BackupEncryptionSection* m_encryption = nullptr;
    BackupRetentionSectionView* m_retention = nullptr;
    BackupScheduleSectionView* m_scheduleSection = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QProgressBar* m_savingIndicator = nullptr;
    QPointer<QWidget> m_narrowingBox;
    QString m_narrowingMessage;
    QPointer<BackupKeySavedSheet> m_keySheet;
    QPointer<QWidget> m_discardBox;
    // What Save would store had nothing been changed.
    BackupJob m_openedAs;
    BackupEncryptionDraft m_openedEncryption;
};
