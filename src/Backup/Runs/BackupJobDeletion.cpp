/*
 * Deletes a saved job in an order that keeps it listed until its schedule is gone. remove() looks
 * the job up, refuses while the application is open, claims the run lock, removes the schedule,
 * takes the job out of the store and only then deletes its files. A failure up to the store step
 * comes back as a Failure; after it, a file that cannot be removed only changes a line of the
 * report. The run lock is held throughout and given up last.
 */
#include "Backup/Runs/BackupJobDeletion.h"

#include "Backup/Model/BackupEncryption.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/BackupSkipList.h"
#include "OS/SingleInstance.h"

#include <QDir>
#include <QFileInfo>

namespace BackupJobDeletion {

namespace {
QString lowerID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

bool existsNow(const QString& path)
{
    // A dangling link is still there to remove.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Success is judged by looking again, not by what the Qt calls return, so a path that was already
// gone counts as removed. A link to a folder is unlinked itself; the folder behind it keeps its
// contents.
bool removePath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
    return !existsNow(path);
}
} // namespace

QString Failure::message() const
{
    switch (kind) {
    case Kind::unknownJob: return QStringLiteral("No saved job with id ") + payload + QStringLiteral(".");
    case Kind::running:
        return QStringLiteral("\u201C") + payload + QStringLiteral("\u201D is backing up right now")
               + (pid ? QStringLiteral(" (PID %1)").arg(*pid) : QStringLiteral(" (a run is starting)"))
               + QStringLiteral(". Stop it first; nothing was deleted.");
    case Kind::agentNotRemoved:
        return QStringLiteral("The schedule could not be removed, so the job was kept: ") + lines.join(QLatin1Char(' '));
    case Kind::appRunning:
        return QStringLiteral("Corvane is open. Quit it first \u2014 it would save its own copy of the job list "
                              "over this change. Nothing was deleted.");
    case Kind::listNotSaved:
        return QStringLiteral("The schedule was removed, but the job list couldn't be saved, so \u201C") + payload
               + QStringLiteral("\u201D is still listed. Its other files were kept; check that ")
               + lines.value(0) + QStringLiteral(" can be written, then delete it again.");
    }
    return {};
}

Files files(const QUuid& jobID)
{
    const QString outcome = BackupScheduler::outcomePath(jobID);
    // The side files share the record's name without its suffix: "x.json" gives "x.stats". A path
    // without that suffix is used whole.
    const QString base = outcome.endsWith(QLatin1String(".json")) ? outcome.chopped(5) : outcome;
    // Filled by position, so the order must follow the fields of Files; since all are strings, a
    // swap would still compile.
    return {BackupScheduler::runnerScriptPath(jobID),
            outcome,
            BackupFilterBuilder::filterFilePath(jobID),
            BackupSkipList::jobListPath(jobID),
            BackupScheduler::runLockPath(jobID),
            base + QStringLiteral(".stats"),
            base + QStringLiteral(".stats.unreadable"),
            base + QStringLiteral(".access-notified"),
            base + QStringLiteral(".stats.copied")};
}

// No lock gives exists = false, a stale lock gives exists without a holder, and a live one gives a
// holder. That holder's pid can still be empty, when a recent lock has no readable owner.
LockState liveHolder(const QString& lockPath, const QString& runnerScriptName)
{
    const auto snap = BackupLockProbe::snapshot(lockPath);
    if (!snap)
        return {};
    if (!BackupLockProbe::ownerIsLive(*snap, runnerScriptName))
        return {true, std::nullopt};
    return {true, Holder{snap->pid()}};
}

bool isAppRunning() { return os::SingleInstance::isHeldByAnotherProcess(); }

std::expected<QStringList, Failure> remove(const QUuid& jobID, BackupJobStore& store, const Dependencies& deps)
{
    const auto job = store.job(jobID);
    if (!job)
        return std::unexpected(Failure{Failure::Kind::unknownJob, lowerID(jobID), {}, {}});
    if (deps.isAppRunning && deps.isAppRunning())
        return std::unexpected(Failure{Failure::Kind::appRunning, {}, {}, {}});

    const Files paths = deps.files(jobID);
    // The run lock is taken, not only looked at: a run that starts between
    // the look and the end would back up a job that is being taken apart.
    // A stale lock is taken over and goes with the job.
    const bool hadLock = existsNow(paths.lock);
    // acquire creates the lock directory, so hadLock has to be read before this call; afterwards
    // the path would exist in either case.
    const auto taken = BackupLockProbe::acquire(paths.lock, QFileInfo(paths.script).fileName());
    if (!taken.acquired)
        return std::unexpected(Failure{Failure::Kind::running, job->name, taken.holder, {}});
    // Gives the claim back on the early returns below. It is disarmed once the job has left the
    // store, and the explicit release at the end takes over.
    struct ReleaseOnFailure {
        QString lock;
        bool armed = true;
        ~ReleaseOnFailure()
        {
            if (armed)
                BackupLockProbe::release(lock);
        }
    } releaseOnFailure{paths.lock};

    struct Candidate {
        QString path;
        bool isLock = false;
    };
    // Collected before the schedule is removed, so that files which go with the schedule are still
    // reported. The lock is left out here because this deletion's own claim would make it look
    // like an old one.
    std::vector<Candidate> candidates;
    for (const QString& path :
         {paths.script, paths.outcome, paths.filter, paths.ownExcludes, paths.stats, paths.unreadable, paths.accessNote,
          paths.copied}) {
        if (!path.isEmpty() && existsNow(path))
            candidates.push_back({path, false});
    }

    const ScheduleRemoval removal = deps.removeSchedule(jobID);
    if (removal.leftovers)
        return std::unexpected(Failure{Failure::Kind::agentNotRemoved, {}, {}, removal.lines});

    if (!store.remove(jobID))
        return std::unexpected(Failure{Failure::Kind::listNotSaved, job->name, {}, {store.filePath()}});
    releaseOnFailure.armed = false;
    // Added last, so the claim stands while the other files are deleted. Only a lock that was
    // there beforehand is worth a line in the report.
    if (hadLock)
        candidates.push_back({paths.lock, true});

    QStringList report;
    report << QStringLiteral("deleted job ") + lowerID(jobID) + QStringLiteral(" \u2014 ") + job->name;
    if (removal.lines.isEmpty())
        report << QStringLiteral("  schedule: none installed");
    for (const QString& line : removal.lines)
        report << QStringLiteral("  schedule: ") + line;
    for (const Candidate& candidate : candidates) {
        // The removal of the schedule may already have taken the runner script.
        if (!existsNow(candidate.path) && !candidate.isLock) {
            report << QStringLiteral("  removed: ") + candidate.path;
            continue;
        }
        const bool removed = removePath(candidate.path);
        report << QStringLiteral("  ") + (removed ? QStringLiteral("removed") : QStringLiteral("could not remove"))
                      + QStringLiteral(": ") + candidate.path + (candidate.isLock ? QStringLiteral(" (stale lock)") : QString());
    }
    // Held by this deletion since its check: released last.
    BackupLockProbe::release(paths.lock);
    QString untouched = QStringLiteral("  left untouched: the backup at ") + job->remoteName + QLatin1Char(':')
                        + BackupText::trimFolder(job->remoteFolder);
    if (job->encryption)
        untouched += QStringLiteral(", keyring password \u201C") + job->encryption->normalizedKeyName() + QStringLiteral("\u201D");
    // Counted after the removal, so the deleted job is not included: 1 gives "1 other job", 0
    // gives "0 other jobs".
    const auto left = store.jobs().size();
    untouched += QStringLiteral(", the shared skip list, ") + QString::number(left) + QStringLiteral(" other job")
                 + (left == 1 ? QString() : QStringLiteral("s"));
    report << untouched;
    return report;
}

} // namespace BackupJobDeletion
