/*
 * Turns run locks, a shared log and per-job outcome files into state and signals about backups
 * running in other processes. Each poll imports outcome files that changed, then asks which jobs
 * hold a live lock, and reads the log only while at least one does. The active set kept from the
 * last poll marks the turning points: empty to filled resets progress and log offset, filled to
 * empty brings one more import. Imports can be repeated, since a record no newer than the stored
 * outcome is passed over.
 */
#include "Backup/Runs/ScheduledRunMonitor.h"

#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ScheduledRunOutcome.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <unistd.h>

ScheduledRunMonitor::ScheduledRunMonitor(QObject* parent)
    : QObject(parent)
    , m_refreshRunner([](const BackupJob& job) { BackupScheduler::shared().refreshRunnerScriptInBackground(job); })
{
}

ScheduledRunMonitor& ScheduledRunMonitor::shared()
{
    static auto* monitor = new ScheduledRunMonitor();
    return *monitor;
}

void ScheduledRunMonitor::start(BackupJobStore& store)
{
    importOutcomes(store);
    // Called only to record the file stamps; without it the poll below would find every existing
    // file new and import again.
    outcomeFilesChanged(store);
    poll(store);
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setInterval(pollIntervalMs);
    // Becomes null when the store is destroyed, so later ticks do nothing.
    QPointer<BackupJobStore> target(&store);
    connect(m_timer, &QTimer::timeout, this, [this, target] {
        if (target)
            poll(*target);
    });
    m_timer->start();
}

void ScheduledRunMonitor::setActive(QSet<QUuid> ids, QSet<QUuid> scheduled)
{
    if (m_activeJobIDs == ids && m_scheduledJobIDs == scheduled)
        return;
    m_activeJobIDs = std::move(ids);
    m_scheduledJobIDs = std::move(scheduled);
    Q_EMIT activeJobIDsChanged();
}

bool ScheduledRunMonitor::startedBySchedule(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A process's environment is small; a bound keeps a strange one cheap.
    const QByteArray environment = file.read(256 * 1024);
    // Entries are separated by NUL bytes and compared whole, so a value such as "=10" does not
    // match.
    for (const QByteArray& entry : environment.split('\0')) {
        if (entry == "QOR_BACKUP_SCHEDULED=1")
            return true;
    }
    return false;
}

bool ScheduledRunMonitor::outcomeFilesChanged(const BackupJobStore& store)
{
    // Built afresh from the current jobs, so stamps of deleted jobs drop out and a vanished file
    // counts as a change.
    QHash<QUuid, OutcomeStamp> stamps;
    for (const BackupJob& job : store.jobs()) {
        const QFileInfo info(BackupScheduler::outcomePath(job.id));
        if (info.exists())
            stamps.insert(job.id, {info.lastModified(), info.size(), info.metadataChangeTime()});
    }
    const bool changed = stamps != m_outcomeStamps;
    m_outcomeStamps = std::move(stamps);
    return changed;
}

void ScheduledRunMonitor::poll(BackupJobStore& store)
{
    // A run that ends between two polls (refused, skipped, or stopped at
    // once) is never seen holding its lock; its record is taken in all the
    // same once its file changes.
    if (outcomeFilesChanged(store))
        importOutcomes(store);
    QSet<QUuid> live;
    QSet<QUuid> scheduled;
    for (const BackupJob& job : store.jobs()) {
        const auto holder = BackupScheduler::liveRunLock(job.id);
        // An in-app run of this application is not counted; the service reports those.
        if (!holder || holder->pid() == qint64(::getpid()))
            continue;
        live.insert(job.id);
        // A lock whose process ID is unknown still counts as live, but not as started by a
        // schedule.
        if (holder->pid() && startedBySchedule(*holder->pid()))
            scheduled.insert(job.id);
    }
    if (live.isEmpty()) {
        // The last run ended since the previous poll. Its record may have been written after the
        // check at the top, so it is imported here without waiting for another tick.
        if (!m_activeJobIDs.isEmpty()) {
            setActive({});
            importOutcomes(store);
        }
        return;
    }
    if (m_activeJobIDs.isEmpty()) {
        // Only what is written from now on belongs to these runs.
        m_progress = BackupProgress{};
        Q_EMIT progressChanged();
        m_lastActivityAt = QDateTime::currentDateTimeUtc();
        Q_EMIT lastActivityAtChanged();
        m_logOffset = logFileSize();
    }
    setActive(live, scheduled);
    readLogProgress();
}

bool ScheduledRunMonitor::runnerHoldsLock(const QUuid& jobID)
{
    const auto live = BackupScheduler::liveRunLock(jobID);
    // An in-app run of this application is not counted; the service reports those.
    return live && live->pid() != qint64(::getpid());
}

quint64 ScheduledRunMonitor::logFileSize()
{
    const QFileInfo info(BackupScheduler::logPath());
    if (!info.exists() || !info.isFile())
        return 0;
    return quint64(std::max<qint64>(0, info.size()));
}

void ScheduledRunMonitor::readLogProgress()
{
    QFile file(BackupScheduler::logPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const quint64 size = logFileSize();
    // With an offset of 5000 and a size of 1200, reading restarts at 0 and takes all 1200 bytes.
    if (size < m_logOffset) {
        // Cut back or replaced by a shorter file: its content is new.
        m_logOffset = 0;
        if (size == 0)
            return;
    } else if (size == m_logOffset) {
        return;
    }
    if (!file.seek(qint64(m_logOffset)))
        return;
    const QByteArray bytes = file.read(qint64(size - m_logOffset));
    if (bytes.isEmpty())
        return;
    // Advances by what was really read, so a short read goes on from there next time.
    m_logOffset += quint64(bytes.size());
    const QString text = QString::fromUtf8(bytes); // invalid sequences become U+FFFD
    const BackupProgress next = m_progress.applyingText(text);
    // Must be worked out before m_progress is overwritten, or there would be nothing to compare
    // with.
    const bool moved = next.movedFrom(m_progress);
    if (next != m_progress) {
        m_progress = next;
        Q_EMIT progressChanged();
    }
    if (moved) {
        m_lastActivityAt = QDateTime::currentDateTimeUtc();
        Q_EMIT lastActivityAtChanged();
    }
}

void ScheduledRunMonitor::importOutcomes(BackupJobStore& store)
{
    QList<QUuid> imported;
    // A copy, because the loop records outcomes and saves jobs in the same store.
    const std::vector<BackupJob> jobs = store.jobs();
    for (const BackupJob& job : jobs) {
        QFile file(BackupScheduler::outcomePath(job.id));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto record = ScheduledRunOutcome::fromBytes(file.readAll());
        if (!record)
            continue;
        const BackupOutcome outcome = record->backupOutcome();
        const QDateTime finished = outcome.date;
        if (const auto known = store.outcomes().constFind(job.id);
            known != store.outcomes().cend() && known->date.isValid() && known->date >= finished)
            continue; // imported before, or a later in-app run replaced it
        store.recordOutcome(outcome, job.id);
        imported << job.id;

        const QString volume = record->volumeUUID.value_or(QString()).toUpper();
        // A drive is learnt only from a run that ended cleanly, and only for a job that has none
        // yet.
        if (record->exitStatus != 0 || record->watchdogKilled || job.sourceVolumeID || volume.isEmpty())
            continue;
        // Looked up again rather than taken from the copy: the drive belongs to the source path of
        // that copy, and a drive already set must not be replaced.
        auto stored = store.job(job.id);
        if (!stored || stored->sourcePath != job.sourcePath || stored->sourceVolumeID)
            continue;
        stored->sourceVolumeID = volume;
        if (store.save(*stored))
            m_refreshRunner(*stored);
    }
    if (!imported.isEmpty())
        Q_EMIT outcomesImported(imported);
}
