/*
 * Carries an offer to remove other scheduled jobs through to its outcome. offer() stores the jobs
 * and raises the flag; then remove() or leaveInPlace() empties the pending list and folds the
 * result into one report through merge(). setPending() and setReport() compare before they assign,
 * so their signals mean a real change. A removal ends later, in a callback, and a new offer may
 * fill the pending list meanwhile.
 */
#include "Backup/Runs/ForeignJobRemovalController.h"

#include "OS/FutureCall.h"

ForeignJobRemovalController::ForeignJobRemovalController(BackupScheduler& scheduler, QObject* parent)
    : QObject(parent), m_scheduler(scheduler)
{
}

void ForeignJobRemovalController::setOffering(bool offering)
{
    if (offering || !m_isOffering)
        return;
    m_isOffering = false;
    Q_EMIT isOfferingChanged();
}

void ForeignJobRemovalController::setPending(std::vector<ForeignScheduledJob> jobs)
{
    if (m_pending == jobs)
        return;
    m_pending = std::move(jobs);
    Q_EMIT pendingChanged();
}

void ForeignJobRemovalController::setReport(std::optional<BackupScheduler::RemovalReport> report)
{
    if (m_report == report)
        return;
    m_report = std::move(report);
    Q_EMIT reportChanged();
}

void ForeignJobRemovalController::offer(const std::vector<ForeignScheduledJob>& jobs, const QString& context,
                                        const std::optional<BackupScheduler::RemovalReport>& report)
{
    // The context has no signal of its own, so it is set before the signals below fire and their
    // slots read it.
    m_context = context;
    // An empty report counts as none, and the old report is replaced even when no jobs are
    // offered.
    setReport(report && !report->isEmpty() ? report : std::nullopt);
    if (jobs.empty())
        return;
    setPending(jobs);
    // Lowered and raised again so a confirmation still up is shown afresh.
    m_isOffering = false;
    Q_EMIT isOfferingChanged();
    m_isOffering = true;
    Q_EMIT isOfferingChanged();
}

void ForeignJobRemovalController::remove()
{
    if (m_removing || m_pending.empty())
        return;
    // Copied out first because the next line empties m_pending.
    const std::vector<ForeignScheduledJob> jobs = m_pending;
    setPending({});
    m_removing = true;
    Q_EMIT removingChanged();
    os::whenFinished(this, m_scheduler.removeForeignJobsInBackground(jobs),
                     [this](const BackupScheduler::RemovalReport& report) {
        // Lowered before merge(), so slots on reportChanged() already see isRemoving() as false.
        m_removing = false;
        merge(report);
        Q_EMIT removingChanged();
    });
}

void ForeignJobRemovalController::leaveInPlace()
{
    // Both lists must be filled before the pending jobs are cleared.
    QStringList labels, remotes;
    for (const ForeignScheduledJob& job : m_pending) {
        labels.append(job.label);
        remotes += job.remoteNames;
    }
    m_scheduler.addWatchedRemoteNames(remotes);
    setPending({});
    BackupScheduler::RemovalReport kept;
    kept.leftInPlace = labels;
    merge(kept);
}

void ForeignJobRemovalController::merge(const BackupScheduler::RemovalReport& report)
{
    if (!m_report) {
        setReport(report);
        return;
    }
    // Works on a copy because setReport() compares with the stored report and would stay silent if
    // m_report were changed in place.
    BackupScheduler::RemovalReport merged = *m_report;
    merged.entries.insert(merged.entries.end(), report.entries.begin(), report.entries.end());
    merged.leftInPlace += report.leftInPlace;
    // The newest note wins, and a report without one leaves the earlier note standing.
    if (report.connectionNote)
        merged.connectionNote = report.connectionNote;
    setReport(merged);
}

void ForeignJobRemovalController::clearReport() { setReport(std::nullopt); }

QString ForeignJobRemovalController::confirmationTitle() const
{
    // Three jobs give "Also remove 3 other scheduled jobs using this connection?"; a single job is
    // named without a number.
    const auto n = m_pending.size();
    return QStringLiteral("Also remove ")
           + (n == 1 ? QStringLiteral("another scheduled job")
                     : QString::number(n) + QStringLiteral(" other scheduled jobs"))
           + QStringLiteral(" using this connection?");
}

QString ForeignJobRemovalController::confirmationMessage(const QDateTime& now) const
{
    QStringList lines;
    for (const ForeignScheduledJob& job : m_pending)
        lines.append(QStringLiteral("• ") + job.label + QStringLiteral(" — ") + job.summary(now));
    return QStringLiteral("These were not set up by this app but run backups with the same sign-in, so they keep "
                          "running after it is removed here:\n\n")
           + lines.join(QLatin1Char('\n'))
           + QStringLiteral("\n\nRemove unloads each job — stopping it if it is running right now — and deletes its "
                            "schedule file from the systemd user units folder. Its script and anything already "
                            "backed up are not touched.");
}
