/*
 * Records the drive that now holds a job's folder as the one the job expects. approve takes a copy
 * of the job from the store, asks driveToApprove for the volume UUID, saves the changed copy, and
 * then has the scheduled runner rewritten from it. The save comes before the rewrite, so a runner
 * is not told to expect a drive the job does not record. A failure before or at the save is
 * returned as a Failure, whereas a runner that could not be rewritten still counts as an approval
 * and carries a warning.
 */
#include "Backup/Model/BackupDiskApproval.h"

#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupSourceGuard.h"
#include "Backup/Runs/BackupScheduler.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace BackupDiskApproval {

QString Failure::message() const
{
    // The payload is an id, a path or a job name, except for notReady, where it is already a whole
    // sentence from the source guard.
    switch (kind) {
    case Kind::unknownJob: return QStringLiteral("No saved job with id ") + payload + QStringLiteral(".");
    case Kind::notOnADrive:
        return payload + QStringLiteral(" is not on a separate drive, so there is no disk to approve. Nothing was changed.");
    case Kind::notReady: return payload + QStringLiteral(" Nothing was changed.");
    case Kind::notSaved:
        return QStringLiteral("Couldn't save the backup “") + payload
               + QStringLiteral("”, so this disk was not approved. Try again.");
    }
    return payload;
}

RunnerRefresh standardRunnerRefresh()
{
    // A scheduler is made for each call and nothing is captured, so the returned function can be
    // kept for as long as needed.
    return [](const BackupJob& job) {
        BackupScheduler scheduler;
        return scheduler.refreshRunnerScriptReporting(job);
    };
}

std::optional<quint64> deviceID(const QString& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link gives the device of its target.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return quint64(st.st_dev);
}

std::expected<std::optional<QString>, Failure> driveToApprove(const BackupJob& job, const QStringList& volumesDirectories,
                                                              const BackupSourceGuard::Lookups& lookups)
{
    // No expected volume is passed, although the job may have one recorded: a different drive is
    // the very thing being approved.
    const auto verdict = BackupSourceGuard::verdict(job.sourcePath, std::nullopt, volumesDirectories, lookups);
    if (verdict.kind != BackupSourceGuard::Verdict::Kind::ready)
        return std::unexpected(Failure{Failure::Kind::notReady, verdict.message(job.sourcePath).value_or(QString())});
    const Failure notOnADrive{Failure::Kind::notOnADrive, job.sourcePath};
    // Links are resolved first, so a folder reached through a link is judged by the drive it
    // really lies on. The result is empty when the path does not exist.
    const QString source = QFileInfo(job.sourcePath).canonicalFilePath();
    if (source.isEmpty())
        return std::unexpected(notOnADrive);

    const auto root = BackupSourceGuard::driveRoot(source, lookups);
    if (!root)
        return std::unexpected(notOnADrive);
    // A drive without a UUID is a success with an empty value; approve then records nothing in
    // place of the old UUID.
    return lookups.volumeUUID(*root);
}

QString runnerProblemText(const QString& jobName, const QString& problem)
{
    return QStringLiteral("The disk was approved, but the scheduled backup of \u201C") + jobName
           + QStringLiteral("\u201D couldn't be updated to expect it, so its next scheduled run may refuse this disk: ")
           + problem;
}

std::expected<Approval, Failure> approve(const QUuid& jobID, BackupJobStore& store,
                                         const RunnerRefresh& refreshRunnerScript,
                                         const QStringList& volumesDirectories,
                                         const BackupSourceGuard::Lookups& lookups)
{
    auto job = store.job(jobID);
    if (!job)
        return std::unexpected(Failure{Failure::Kind::unknownJob, jobID.toString(QUuid::WithoutBraces).toLower()});
    const auto uuid = driveToApprove(*job, volumesDirectories, lookups);
    if (!uuid)
        return std::unexpected(uuid.error());

    Approval approval;
    // Kept before the next line overwrites it, both for the result and for putting the job back
    // when the save fails.
    approval.previous = job->sourceVolumeID;
    job->sourceVolumeID = *uuid;
    if (!store.save(*job)) {
        // Put the in-memory copy back: the runner must keep expecting the old disk.
        BackupJob unchanged = *job;
        unchanged.sourceVolumeID = approval.previous;
        (void)store.save(unchanged);
        // Returned whether or not putting the job back succeeded, and before the runner is
        // touched.
        return std::unexpected(Failure{Failure::Kind::notSaved, job->name});
    }
    // An empty function skips this step. A problem reported here does not undo the saved approval.
    if (refreshRunnerScript)
        if (const auto problem = refreshRunnerScript(*job))
            approval.runnerProblem = runnerProblemText(job->name, *problem);
    approval.job = *job;
    approval.recorded = *uuid;
    return approval;
}

QString confirmationText(const BackupJob& job)
{
    return QStringLiteral("Only do this if you replaced or reformatted the drive on purpose \u2014 for example, you "
                          "restored it onto a new disk. From the next run, \u201C")
           + job.name
           + QStringLiteral("\u201D backs up the disk plugged in now. Anything in the backup that this disk no longer "
                            "has moves to the versions folder; nothing in the cloud is deleted or moved by this step. "
                            "If you did not change the drive, cancel and plug in the original one.");
}

QString wrongDriveText(const BackupJob& job)
{
    // When no volume folder contains the path, the sentence names the source path itself.
    const QString root = BackupSourceGuard::volumeRoot(job.sourcePath, BackupSourceGuard::volumesDirectories())
                             .value_or(job.sourcePath);
    return QStringLiteral("The drive at ") + root
           + QStringLiteral(" is not the one this backup was made from, so it will not run. If you replaced or "
                            "reformatted that drive on purpose, approve this one.");
}

} // namespace BackupDiskApproval
