#pragma once
#include "Backup/Runs/BackupProgress.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

class BackupJobStore;
struct BackupJob;
class QTimer;

// Follows scheduled backups while the window is open: which jobs another
// process is running now (their run locks), their progress from the new part
// of the shared backup log, and, when runs end, their outcome records taken
// into the job store. Once started it polls every 3 seconds for the rest of
// the application's life.
class ScheduledRunMonitor : public QObject {
    Q_OBJECT
public:
    explicit ScheduledRunMonitor(QObject* parent = nullptr);
    static ScheduledRunMonitor& shared();

    // Rewrites a job's runner script after its drive was learnt; by default
    // the scheduler does it off the GUI thread. Tests replace it.
    void setRunnerRefresher(std::function<void(const BackupJob&)> refresher) { m_refreshRunner = std::move(refresher); }

    // Imports outcomes and polls now; the first call also starts the timer.
    void start(BackupJobStore& store);
    bool isStarted() const { return m_timer != nullptr; }
    void poll(BackupJobStore& store);
    void readLogProgress();
    void importOutcomes(BackupJobStore& store);

    // The job's run lock is held by a live process other than this one.
    static bool runnerHoldsLock(const QUuid& jobID);
    // The backup log's size in bytes; 0 when missing or unreadable.
    static quint64 logFileSize();

    const QSet<QUuid>& activeJobIDs() const { return m_activeJobIDs; }
    // Of those, the runs their schedule started (not a "run now" from the
    // command line).
    const QSet<QUuid>& scheduledJobIDs() const { return m_scheduledJobIDs; }
    // The process was started by a backup's schedule: the service manager
    // gives its runs a mark in their environment, a command line does not.
    static bool startedBySchedule(qint64 pid);
    const BackupProgress& progress() const { return m_progress; }
    std::optional<QDateTime> lastActivityAt() const { return m_lastActivityAt; }
    quint64 logOffset() const { return m_logOffset; }

    static constexpr int pollIntervalMs = 3000;

Q_SIGNALS:
    void activeJobIDsChanged();
    void progressChanged();
    void lastActivityAtChanged();
    // Outcome records were taken into the store.
    void outcomesImported(const QList<QUuid>& jobIDs);

private:
    struct OutcomeStamp {
        QDateTime modified;
        qint64 size = 0;
        QDateTime changed;
        bool operator==(const OutcomeStamp&) const = default;
    };
    void setActive(QSet<QUuid> ids, QSet<QUuid> scheduled = {});
    // True when a job's outcome file appeared, went or was rewritten since
    // the last look.
    bool outcomeFilesChanged(const BackupJobStore& store);

    QSet<QUuid> m_activeJobIDs;
    QSet<QUuid> m_scheduledJobIDs;
    BackupProgress m_progress;
    std::optional<QDateTime> m_lastActivityAt;
    QTimer* m_timer = nullptr;
    quint64 m_logOffset = 0;
    QHash<QUuid, OutcomeStamp> m_outcomeStamps;
    std::function<void(const BackupJob&)> m_refreshRunner;
};
