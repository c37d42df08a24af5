#pragma once
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupSourceGuard.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/UI/BackupJobCard.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BackupAccessMonitor;
class BackupConnectionStore;
class BackupJobStore;
class BackupSurface;
class ForeignJobRemovalController;
class ForeignJobsCard;
class PreRunAccessCheck;
class QORLabel;
class QTimer;
class QVBoxLayout;
class RcloneService;
class RemovalReportCard;
class ScheduledRunMonitor;
struct ForeignScheduledJob;
namespace os {
class UserDefaults;
}

// The Backup workspace's page: one card per saved job with its live state,
// the empty state, other scheduled jobs that use the same sign-ins, an error
// banner and the safety note. It reads and drives the shared backup objects;
// anything that may block (mount look-ups, the keyring, rclone, systemctl)
// runs off the GUI thread and reaches the cards through cached values.
class BackupSetupView : public QWidget {
    Q_OBJECT
public:
    struct Services {
        BackupJobStore& jobStore;
        BackupConnectionStore& connections;
        RcloneService& rclone;
        ScheduledRunMonitor& scheduledRuns;
        BackupScheduler& scheduler;
        BackupAccessMonitor& access;
        os::UserDefaults& defaults;
    };
    static Services sharedServices();

    explicit BackupSetupView(QWidget* parent = nullptr);
    explicit BackupSetupView(const Services& services, QWidget* parent = nullptr);
    ~BackupSetupView() override;

    // The page's state.
    const std::optional<BackupJob>& editing() const { return m_editing; }
    const std::optional<QString>& runError() const { return m_runError; }
    const std::optional<QString>& keyToConfirm() const { return m_keyToConfirm; }
    ForeignJobRemovalController& foreignRemoval() const { return *m_foreignRemoval; }
    PreRunAccessCheck& preRunCheck() const { return *m_preRunCheck; }

    // What the page hands to a job's card now.
    BackupJobCard::Inputs card(const BackupJob& job) const;
    BackupJobCard* cardWidget(const QUuid& jobID) const { return m_cards.value(jobID); }
    // The disk-approval rule, worked out from the file system: call off the
    // GUI thread. The job is taken as not running.
    static bool offersDiskApproval(const BackupJob& job,
                                   const QStringList& volumesDirectories = BackupSourceGuard::volumesDirectories());

    // The actions of the page, its cards, sheets and alerts.
    void startNewJob();
    void editJob(const BackupJob& job);
    void cancelEditing();
    // Nothing when the job was stored; else the sentence saying it was not.
    std::optional<QString> saveJob(const BackupJob& job);
    void deleteJob(const BackupJob& job);
    void takeRemovalReport(const BackupScheduler::RemovalReport& report);
    void removeForeignJob(const ForeignScheduledJob& job);
    void dismissRemovalReport();
    void runJob(const BackupJob& job);
    void cancelAccessCheck(const QUuid& jobID);
    void cancelRun(const QUuid& jobID, bool isQueued);
    void checkAccess(const BackupJob& job);
    void fixSchedule(const BackupJob& job);
    void approveDisk(const QUuid& jobID);
    void confirmKeySaved(const QString& name);
    std::optional<QString> nextPendingKeyConfirmation() const;

    // How the sheets are shown; tests stand in for them.
    std::function<void(BackupSetupView&, const BackupJob&)> presentEditor;
    std::function<void(BackupSetupView&)> dismissEditor;
    std::function<void(BackupSetupView&, const QString& keyName)> presentKeySaved;
    std::function<void(BackupSetupView&)> dismissKeySaved;

    // Runs the page-start steps now (the page does so each time it is shown).
    void pageStart();

Q_SIGNALS:
    void editingChanged();
    void runErrorChanged();
    void keyToConfirmChanged();
    // Page-start, deletion and foreign-job refreshes finished.
    void settled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void scheduleRefresh();
    void refresh();
    void refreshDiskApprovals();
    void refreshForeignJobs();
    void setRunError(std::optional<QString> message);
    void setEditing(std::optional<BackupJob> job);
    void setKeyToConfirm(std::optional<QString> name);
    void finishPreRunCheck(const BackupAccessState& state, const BackupJob& job);
    void offerForeignRemoval(const BackupJob& job, const BackupScheduler::RemovalReport& report);
    void editorClosed();
    bool runsHere(const QUuid& jobID) const;
    bool runsOnSchedule(const QUuid& jobID) const;
    void reportStoreWrite(bool landed, const QString& name);

    Services m_services;
    std::unique_ptr<ForeignJobRemovalController> m_foreignRemoval;
    PreRunAccessCheck* m_preRunCheck;

    std::optional<BackupJob> m_editing;
    std::function<void()> m_afterEditorCloses;
    std::optional<QString> m_runError;
    std::optional<QString> m_keyToConfirm;
    QHash<QUuid, bool> m_diskApprovable;
    bool m_diskRefreshRunning = false;
    bool m_diskRefreshAgain = false;
    bool m_startRunning = false;

    QTimer* m_refreshTimer;
    QVBoxLayout* m_list = nullptr;
    QHash<QUuid, BackupJobCard*> m_cards;
    QWidget* m_emptyCard = nullptr;
    QWidget* m_addRow = nullptr;
    ForeignJobsCard* m_foreignCard = nullptr;
    RemovalReportCard* m_reportCard = nullptr;
    QWidget* m_errorBanner = nullptr;
    QORLabel* m_errorText = nullptr;
    QPointer<QWidget> m_editorSheet;
    QPointer<QWidget> m_keySheet;
};
