/*
 * Takes systemd units away in a fixed order: stop them, ask the manager whether they are gone, and
 * only then delete their files, noting the outcome for each label in a RemovalReport.
 * removeSchedule does this for a job's own units and removeForeignJobs for other rclone jobs,
 * whose list reloadForeignJobsNow fills. Both removals hold m_operationLock throughout, while
 * m_stateLock is taken briefly to change the list. deleteJob wraps removeSchedule in the job's run
 * lock and reads the report's leftovers to decide whether the job itself may go.
 */
#include "Backup/Runs/BackupScheduler.h"

#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupJobDeletion.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "OS/FutureCall.h"
#include "OS/ChildProcess.h"
#include "OS/Paths.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

// Removing units: a job's own (and the single unit of older versions), and
// other scheduled rclone jobs found in the user's units, whose list is kept
// here as well.

QString BackupScheduler::RemovalReport::Entry::summaryLine() const
{
    if (isComplete())
        return label + QStringLiteral(": unloaded, schedule file removed.");
    // Reached when any part is missing. A unit that would not stop reads "<label>: still loaded,
    // schedule file kept. systemd still lists it."
    QString line = label + QStringLiteral(": ") + (unloaded ? QStringLiteral("unloaded") : QStringLiteral("still loaded"))
                   + QStringLiteral(", ")
                   + (fileRemoved ? QStringLiteral("schedule file removed") : QStringLiteral("schedule file kept"))
                   + QLatin1Char('.');
    if (problem)
        line += QLatin1Char(' ') + *problem;
    return line;
}

QStringList BackupScheduler::RemovalReport::summary() const
{
    QStringList lines;
    for (const Entry& entry : entries)
        lines.append(entry.summaryLine());
    if (!leftInPlace.isEmpty())
        lines.append(QStringLiteral("Left in place, still scheduled: ") + leftInPlace.join(QStringLiteral(", "))
                     + QLatin1Char('.'));
    if (connectionNote)
        lines.append(*connectionNote);
    return lines;
}

std::vector<BackupScheduler::RemovalReport::Entry> BackupScheduler::RemovalReport::leftovers() const
{
    // An empty result means success to removeSchedule and deleteJob. That includes a report with
    // no entries at all, as for a job that never had units.
    std::vector<Entry> out;
    for (const Entry& entry : entries)
        if (!entry.isComplete())
            out.push_back(entry);
    return out;
}

void BackupScheduler::bootoutForRemoval(const QString& unitLabel, const QString& timerPath)
{
    // The timer goes first so that it can't start the service again after the stop. The service is
    // stopped even when the timer has no file, since a run may still be under way. Neither result
    // is used: callers ask list() afterwards what is true.
    if (unitFileExists(timerPath))
        (void)m_systemctl({QStringLiteral("disable"), QStringLiteral("--now"), timerUnit(unitLabel)});
    (void)m_systemctl({QStringLiteral("stop"), serviceUnit(unitLabel)});
}

BackupScheduler::RemovalReport::Entry BackupScheduler::entryAfterUnload(const QString& unitLabel,
                                                                       const QString& servicePath,
                                                                       const QString& timerPath)
{
    // Changes nothing and reports what is found now, so it has to be called after the files were
    // deleted.
    RemovalReport::Entry entry;
    entry.label = unitLabel;
    const CommandResult listed = list(unitLabel, timerPath);
    // Both files must be gone; a timer left behind alone still counts as a schedule file kept.
    entry.fileRemoved = !unitFileExists(servicePath) && !unitFileExists(timerPath);
    // 113 is list()'s answer for a unit the manager no longer has. It can come with a file that
    // would not be deleted, and the entry then says unloaded but still carries a problem, so it
    // counts as a leftover.
    if (listed.status == 113) {
        entry.unloaded = true;
        if (!entry.fileRemoved)
            entry.problem = QStringLiteral("Its schedule file could not be deleted.");
    } else if (listed.status == 0) {
        entry.problem = QStringLiteral("systemd still lists it.");
    } else {
        // Any other status leaves unloaded false: a failed question is not taken as proof that the
        // unit is gone.
        entry.problem = QStringLiteral("Couldn't confirm with systemd")
                        + (listed.output.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + listed.output);
    }
    return entry;
}


BackupScheduler::RemovalReport BackupScheduler::removeSchedule(const QUuid& jobID, bool includeLegacy)
{
    // Keeps an install or refresh from writing the units again while they are being removed. The
    // mutex is recursive, so an operation that already holds it can call this.
    QMutexLocker locker(&m_operationLock);
    setLastError(std::nullopt);
    QStringList labels = {label(jobID)};
    if (includeLegacy)
        labels.append(legacyLabel());
    RemovalReport report;
    bool deleted = false;
    for (const QString& unitLabel : labels) {
        // Built on m_unitDirectory, not on servicePath(), so a scheduler made for another folder
        // deletes files in that folder only.
        const QString servicePath = m_unitDirectory + QLatin1Char('/') + serviceUnit(unitLabel);
        const QString timerPath = m_unitDirectory + QLatin1Char('/') + timerUnit(unitLabel);
        // Noted before anything is stopped, because afterwards a unit that went away looks like
        // one that never existed. The manager is asked only when neither file is there, which
        // catches a unit still loaded after its files were deleted.
        const bool present =
            unitFileExists(servicePath) || unitFileExists(timerPath) || list(unitLabel, timerPath).status == 0;
        bootoutForRemoval(unitLabel, timerPath);
        // Files stay unless the manager confirms the unit is gone. Deleting them earlier would
        // leave a loaded timer with nothing on disk to show for it.
        if (list(unitLabel, timerPath).status == 113) {
            // "|=" runs both removals whatever the first one gives, and a file that was not there
            // counts as false. With only the timer present, deleted still becomes true and the
            // manager reloads once after the loop.
            deleted |= QFile::remove(servicePath);
            deleted |= QFile::remove(timerPath);
        }
        // A label with no trace beforehand gets no entry, so the report doesn't claim to have
        // removed the legacy unit where there was none.
        if (present)
            report.entries.push_back(entryAfterUnload(unitLabel, servicePath, timerPath));
    }
    // The manager forgets deleted units only when it reloads.
    if (deleted)
        (void)m_systemctl({QStringLiteral("daemon-reload")});
    // The runner script outlives any leftover unit, which could otherwise still start and find its
    // script missing. With includeLegacy, a legacy unit that stays keeps the script and the
    // recorded problem too.
    if (report.leftovers().empty()) {
        QFile::remove(runnerScriptPath(jobID));
        setProblem(jobID, std::nullopt);
    }
    return report;
}

std::vector<ForeignScheduledJob> BackupScheduler::foreignJobs(const QString& usingRemote) const
{
    // Goes through a copy of the published list, so m_stateLock is not held during the search. The
    // name must match in full and in case: "Drive" doesn't find "drive".
    std::vector<ForeignScheduledJob> out;
    for (const ForeignScheduledJob& job : foreignJobs())
        if (job.remoteNames.contains(usingRemote))
            out.push_back(job);
    return out;
}

void BackupScheduler::reloadForeignJobsNow(const QStringList& remoteNames)
{
    // Watched names are added to those asked for, without repeats: asking for a and b while b and
    // c are watched scans for a, b and c.
    QStringList names = remoteNames;
    for (const QString& watched : watchedRemoteNames())
        if (!names.contains(watched))
            names.append(watched);
    ForeignScheduledJob::ScanInputs inputs;
    inputs.unitDirectory = m_unitDirectory;
    inputs.remoteNames = names;
    inputs.configPath = BackupCredentialStore::configFilePath();
    // Each job's label begins with the legacy label, so this one value covers the app's units of
    // both kinds.
    inputs.ownLabelBase = legacyLabel();
    inputs.home = os::Paths::home();
    // A reader that was set replaces the command entirely; when it returns nothing, crontab is not
    // run in its place.
    if (m_crontabReader) {
        inputs.crontab = m_crontabReader();
    } else if (const auto crontab = YTDLPToolLocator::locate(QStringLiteral("crontab"))) {
        // Read only: the crontab is shown, never changed.
        os::ChildSpec spec;
        spec.program = *crontab;
        spec.arguments = {QStringLiteral("-l")};
        spec.deliverLines = false;
        // Ten seconds at most, so a crontab command that hangs can't hold the worker thread for
        // good.
        spec.timeLimitMs = 10'000;
        const auto result = os::ChildProcess::run(spec);
        // crontab -l also fails when the user simply has no crontab. The input then stays unset
        // and the scan goes on with the units.
        if (result.succeeded())
            inputs.crontab = QString::fromUtf8(result.standardOutput);
    }
    // The scan runs before m_stateLock is taken, so readers of the published state don't wait for
    // it.
    auto found = ForeignScheduledJob::scan(inputs);
    {
        QMutexLocker locker(&m_stateLock);
        // An unchanged result sends no signal, so repeated scans cause no needless updates.
        if (m_foreignJobs == found)
            return;
        m_foreignJobs = std::move(found);
    }
    // Sent after the state lock is let go: the mutex is not recursive, and a receiver called
    // directly that reads the list would block on it.
    Q_EMIT foreignJobsChanged();
}

BackupScheduler::RemovalReport BackupScheduler::removeForeignJobs(const std::vector<ForeignScheduledJob>& jobs)
{
    QMutexLocker locker(&m_operationLock);
    RemovalReport report;
    // Folder and file are both made absolute and cleaned, so "." and ".." parts can't make a file
    // look as if it were inside the folder.
    const QString folder = QDir::cleanPath(QFileInfo(m_unitDirectory).absoluteFilePath());
    bool deleted = false;
    for (const ForeignScheduledJob& job : jobs) {
        // The entry for a job that stays: neither unloaded nor removed, with each branch adding
        // its own reason.
        RemovalReport::Entry leftAlone{job.label, false, false, std::nullopt};
        if (job.fromCrontab) {
            leftAlone.problem = QStringLiteral("It is a line of your crontab, which this app never edits, so it was "
                                               "left alone. Remove it with crontab -e.");
            report.entries.push_back(leftAlone);
            continue;
        }
        const QString file = QDir::cleanPath(QFileInfo(job.unitPath).absoluteFilePath());
        // The slash is part of the comparison, so a folder such as user-old doesn't pass for user.
        // For <folder>/sync.service the rest is "sync.service"; <folder>/sub/sync.service leaves a
        // slash in the rest and is refused below.
        const QString rest = file.startsWith(folder + QLatin1Char('/')) ? file.mid(folder.size() + 1) : QString();
        if (rest.isEmpty() || rest.contains(QLatin1Char('/')) || !rest.endsWith(QLatin1String(".service"))) {
            leftAlone.problem =
                QStringLiteral("Its file is outside the systemd user units folder, so it was left alone.");
            report.entries.push_back(leftAlone);
            continue;
        }
        // Drops the eight characters of ".service", so sync.service gives sync and its timer is
        // looked for as sync.timer.
        const QString unitLabel = rest.chopped(8);
        const QString timerPath = folder + QLatin1Char('/') + timerUnit(unitLabel);
        // The timer that starts it goes with it.
        QStringList disable = {QStringLiteral("disable"), QStringLiteral("--now"), serviceUnit(unitLabel)};
        // The timer is named only when it has a file, as systemctl reports an error for a unit it
        // can't find.
        if (unitFileExists(timerPath))
            disable.append(timerUnit(unitLabel));
        CommandResult bootout = m_systemctl(disable);
        // When disabling failed and the unit is still listed, a plain stop is tried. Its result
        // replaces the first, so a refusal reported below quotes the latest command.
        if (bootout.status != 0 && list(unitLabel, timerPath).status == 0)
            bootout = m_systemctl({QStringLiteral("stop"), serviceUnit(unitLabel), timerUnit(unitLabel)});
        // Asked again after both attempts, since this answer, not the status of either command,
        // decides whether files are deleted.
        const CommandResult listed = list(unitLabel, timerPath);
        if (listed.status == 113) {
            deleted |= QFile::remove(file);
            deleted |= QFile::remove(timerPath);
            // Entered under job.label rather than the name taken from the file, because the list
            // is cleaned up by that label further down.
            report.entries.push_back(entryAfterUnload(job.label, file, timerPath));
        } else if (listed.status == 0) {
            leftAlone.problem = QStringLiteral("systemd refused to unload it")
                                + (bootout.output.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + bootout.output);
            report.entries.push_back(leftAlone);
        } else {
            leftAlone.problem = QStringLiteral("Couldn't confirm with systemd whether it is still running")
                                + (listed.output.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + listed.output);
            report.entries.push_back(leftAlone);
        }
    }
    if (deleted)
        (void)m_systemctl({QStringLiteral("daemon-reload")});
    QStringList removed;
    // Jobs left alone have both flags false and stay in the published list, so the user can still
    // see them and try again.
    for (const auto& entry : report.entries)
        if (entry.unloaded && entry.fileRemoved)
            removed.append(entry.label);
    if (!removed.isEmpty()) {
        {
            QMutexLocker stateLocker(&m_stateLock);
            // Matches by label under the state lock, so the list loses these jobs at once without
            // a new scan.
            std::erase_if(m_foreignJobs,
                          [&](const ForeignScheduledJob& job) { return removed.contains(job.label); });
        }
        Q_EMIT foreignJobsChanged();
    }
    return report;
}


void BackupScheduler::deleteJob(const BackupJob& job, BackupJobStore& store, QObject* context,
                                std::function<void(const JobDeletion&)> done)
{
    // Becomes null when the asking object is destroyed. The result is then dropped but the
    // deletion still runs to its end. The store gets no such check: it is captured by reference
    // and must outlive the whole chain.
    const QPointer<QObject> asker(context);
    const auto tell = [asker, done](const JobDeletion& result) {
        if (asker)
            done(result);
    };
    const QString lock = runLockPath(job.id);
    // The same name that liveRunLock passes, so taking the lock and probing it judge its owner
    // alike.
    const QString runner = QFileInfo(runnerScriptPath(job.id)).fileName();
    // The run lock is held from this check to the end, so no scheduled run
    // starts while the job is taken apart.
    os::whenFinished(this, QtConcurrent::run([lock, runner] { return BackupLockProbe::acquire(lock, runner); }),
                     [this, job, lock, &store, tell](const BackupLockProbe::Acquired& taken) {
        // Nothing has been changed yet and the lock belongs to someone else, so it is not released
        // here.
        if (!taken.acquired) {
            tell({JobDeletion::Kind::running, taken.holder, {}, false});
            return;
        }
        // Started only once the lock is held, on the thread pool because systemctl blocks. The
        // legacy unit is removed along with the job's own.
        os::whenFinished(this, removeScheduleInBackground(job.id, true),
                         [this, job, lock, &store, tell](const RemovalReport& report) {
            // The job stays in the store with its rule files and outcome record, so the deletion
            // can be tried again while a unit is left.
            if (!report.leftovers().empty()) {
                // Told once the lock is let go: a second try at once would
                // otherwise meet this deletion's own lock and be told a run
                // holds it.
                os::whenFinished(this, QtConcurrent::run([lock] { BackupLockProbe::release(lock); }),
                                 [tell, report] { tell({JobDeletion::Kind::scheduleLeft, std::nullopt, report, false}); });
                return;
            }
            // Comes after the units are gone; otherwise a failure there would leave a schedule
            // whose job is no longer listed.
            const bool landed = store.remove(job.id);
            BackupFilterBuilder::removeRuleFiles(job.id);
            // The outcome record and its side files go with the job; the
            // lock is let go last.
            const BackupJobDeletion::Files files = BackupJobDeletion::files(job.id);
            os::whenFinished(this, QtConcurrent::run([files, landed] {
                                 // The outcome files are deleted only when the store reports the
                                 // removal as done, so a job that is still in the saved list keeps
                                 // its record. The result is "deleted" either way, with listSaved
                                 // telling the two cases apart.
                                 if (landed) {
                                     for (const QString& path :
                                          {files.outcome, files.stats, files.unreadable, files.accessNote, files.copied})
                                         QFile::remove(path);
                                 }
                                 BackupLockProbe::release(files.lock);
                             }),
                             [tell, report, landed] { tell({JobDeletion::Kind::deleted, std::nullopt, report, landed}); });
        });
    });
}
