#pragma once
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupSourceGuard.h"

#include <QString>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

class BackupJobStore;

// Accepting the drive plugged in now as a job's drive from now on (after the
// user replaced or reformatted the old one): records its volume UUID in the
// job, which the source guard then expects.
namespace BackupDiskApproval {

struct Approval {
    BackupJob job;                   // the saved copy
    std::optional<QString> previous; // the UUID recorded before
    std::optional<QString> recorded; // the UUID recorded now
    // Set when the approval was saved but the job's scheduled runner could
    // not be rewritten to expect the drive: the sentence to show the user.
    std::optional<QString> runnerProblem;
    bool operator==(const Approval&) const = default;
};

// Rewrites the job's runner script; what went wrong, or nothing.
using RunnerRefresh = std::function<std::optional<QString>(const BackupJob&)>;
// The scheduler's runner rewrite (blocking: call approve off the GUI thread).
RunnerRefresh standardRunnerRefresh();

struct Failure {
    enum class Kind { unknownJob, notOnADrive, notReady, notSaved };
    Kind kind = Kind::unknownJob;
    QString payload;
    bool operator==(const Failure&) const = default;
    QString message() const;
};

// The device number of a path; nothing when it cannot be read.
std::optional<quint64> deviceID(const QString& path);

// The volume UUID to record for the drive holding the job's folder (nothing
// when the drive has none), worked out without saving anything. Blocking
// look-ups: call it off the GUI thread.
std::expected<std::optional<QString>, Failure>
driveToApprove(const BackupJob& job, const QStringList& volumesDirectories = BackupSourceGuard::volumesDirectories(),
               const BackupSourceGuard::Lookups& lookups = BackupSourceGuard::systemLookups());

// The sentence for an approval whose scheduled runner could not be rewritten.
QString runnerProblemText(const QString& jobName, const QString& problem);

// Approves the job's current drive: driveToApprove, then the job saved in
// `store`. `refreshRunnerScript` is called with the saved job so that
// scheduled runs expect the new drive; its failure comes
// back in Approval::runnerProblem. The volume folders and lookups are the
// system's unless a test gives its own.
std::expected<Approval, Failure> approve(const QUuid& jobID, BackupJobStore& store,
                                         const RunnerRefresh& refreshRunnerScript = standardRunnerRefresh(),
                                         const QStringList& volumesDirectories = BackupSourceGuard::volumesDirectories(),
                                         const BackupSourceGuard::Lookups& lookups = BackupSourceGuard::systemLookups());

QString confirmationText(const BackupJob& job);
QString wrongDriveText(const BackupJob& job);

} // namespace BackupDiskApproval
