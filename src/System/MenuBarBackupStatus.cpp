/*
 * Turns the run state and the job store into the tray menu's status line, tooltip and action text.
 * A failed or running state decides the text alone; otherwise it comes from the store, where jobs
 * needing attention outrank the time of the last backup. The same health test picks the job to
 * run, so the status line and the chosen job agree when given the same store and time.
 */
#include "System/MenuBarBackupStatus.h"

#include "Backup/Model/BackupJobStore.h"

#include <algorithm>

namespace {

bool needsAttention(const BackupJobStore& store, const BackupJob& job, const QDateTime& now)
{
    return store.health(job, now).kind != BackupJobStore::Health::Kind::healthy;
}

} // namespace

QString MenuBarBackupStatus::summary(const BackupJobStore& store, const QDateTime& now)
{
    const auto& jobs = store.jobs();
    if (jobs.empty())
        return QStringLiteral("No backups yet");
    const auto attention = std::count_if(jobs.begin(), jobs.end(),
                                         [&](const BackupJob& job) { return needsAttention(store, job, now); });
    // Takes precedence over the last backup time, so a recent success of one job can't hide
    // trouble in another.
    if (attention > 0) {
        if (jobs.size() == 1)
            return QStringLiteral("Backup needs attention");
        return QStringLiteral("%1 of %2 backups need attention").arg(attention).arg(jobs.size());
    }
    std::optional<QDateTime> newest;
    // Scans every outcome for the latest date, so the result doesn't depend on their order.
    for (const BackupOutcome& outcome : store.outcomes()) {
        if (!newest || outcome.date > *newest)
            newest = outcome.date;
    }
    if (!newest) {
        return QStringLiteral("%1 backup%2 — not run yet")
            .arg(jobs.size())
            .arg(jobs.size() == 1 ? QString() : QStringLiteral("s"));
    }
    return QStringLiteral("Last backup ") + BackupJobStore::relativePhrase(*newest, now);
}

QString MenuBarBackupStatus::runningText(const BackupRunControl::Progress& progress)
{
    // Whole percent, cut (999 of 1000 is 99), in integers so no rounding
    // of a floating product can lose a percent.
    qint64 percent = 0;
    if (progress.bytesTotal >= 1 && progress.bytesDone > 0) {
        // Done past the total is held at 100. The product is widened because bytesDone * 100 would
        // overflow 64 bits beyond about 92 petabytes.
        percent = progress.bytesDone >= progress.bytesTotal
                      ? 100
                      : qint64(static_cast<__int128>(progress.bytesDone) * 100 / progress.bytesTotal);
    }
    return QStringLiteral("Backing up — %1%").arg(percent);
}

MenuBarBackupStatus MenuBarBackupStatus::make(const BackupJobStore& store, const BackupRunControl::RunState& state,
                                              const BackupRunControl::Progress& progress, const QDateTime& now)
{
    using Kind = BackupRunControl::RunState::Kind;
    switch (state.kind) {
    case Kind::failed:
        return {QStringLiteral("Backup failed"), state.message, QStringLiteral("Open Backup…")};
    case Kind::running:
        return {runningText(progress), {}, QStringLiteral("Pause backup")};
    case Kind::idle:
    case Kind::finished:
        // Idle and finished share the text built from the store below.
        break;
    }
    return {summary(store, now), {},
            store.jobs().empty() ? QStringLiteral("Set up backup…") : QStringLiteral("Back up now")};
}

std::optional<BackupJob> MenuBarBackupStatus::jobToRun(const BackupJobStore& store, const QDateTime& now)
{
    const auto& jobs = store.jobs();
    for (const BackupJob& job : jobs) {
        if (needsAttention(store, job, now))
            return job;
    }
    // Tested before front(), which is undefined on an empty container.
    if (jobs.empty())
        return std::nullopt;
    return jobs.front();
}
