#pragma once
#include "Backup/Model/BackupEncryption.h"
#include "Backup/Runs/BackupJobDeletion.h"
#include "Backup/Runs/BackupSchedule.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

struct BackupJob;
struct TransferTuning;
class BackupJobStore;

// The head-less backup command line: `corvane --backup-<verb> …`.
namespace BackupCommandLine {

struct Failure {
    enum class Kind {
        unreadableSpec,
        sourceMissing,
        collision,
        keyConflict,
        unknownRemote,
        unknownJob,
        usage,
        encryptionChanged,
        appOpen,
        notEncrypted,
        // Two destination folders on one remote where one lies inside the other.
        nestedCollision,
        // A remote name rclone would not accept, or one that reads as an option.
        badRemoteName,
        // A skip rule in a job file holding a line break.
        badExcludePattern,
        // Another command holds the job list.
        jobListBusy,
        // The stored job list could not be read; the payload says why and where a copy is.
        jobListUnreadable,
        // A failure of another part, carried with its own description.
        other,
    };
    Kind kind = Kind::usage;
    QString payload;

    static Failure usage() { return {Kind::usage, {}}; }
    static Failure appOpen() { return {Kind::appOpen, {}}; }
    static Failure other(QString message) { return {Kind::other, std::move(message)}; }

    QString message() const;
    bool operator==(const Failure&) const = default;
};

QString usageText();

// One job description file, as written by hand or by a script.
struct Spec {
    std::optional<QUuid> id;
    std::optional<QString> name;
    QString sourcePath;
    QString remoteName;
    QString remoteFolder;
    std::optional<QString> providerID;
    std::optional<QString> accountLabel;
    std::optional<BackupSchedule> schedule;
    std::optional<QStringList> includedSubpaths;
    std::optional<BackupEncryption> encryption;
    std::optional<int> versionRetentionDays;
    std::optional<QStringList> excludePatterns;

    // The error is a sentence naming the key at fault.
    static std::expected<Spec, QString> decode(const QByteArray& bytes);
    // The job the description stands for (a new identifier when it has none).
    BackupJob makeJob() const;
};

// Reads, decodes and checks a job file; the job it describes.
std::expected<BackupJob, Failure> readJobFile(const QString& path);

// rclone's rule for a remote name, which must also never read as an option.
bool isAcceptableRemoteName(const QString& name);

// The destination and encryption clash check shared with the job editor.
std::expected<void, Failure> conflict(const BackupJob& job, const std::vector<BackupJob>& jobs);

// What the verbs need of the scheduler: writing a job's runner script,
// installing its schedule (the error message when it failed) and removing it.
struct Scheduling {
    std::function<std::expected<QString, QString>(const BackupJob&, const TransferTuning&)> writeRunnerScript;
    std::function<std::optional<QString>(const BackupJob&, const BackupSchedule&, const TransferTuning&)> install;
    std::function<BackupJobDeletion::ScheduleRemoval(const QUuid&)> removeSchedule;
    // Rewrites an existing runner; what went wrong, if anything.
    std::function<std::optional<QString>(const BackupJob&)> refreshRunnerScript;
};
Scheduling systemScheduling();

// The 8-line summary of a saved job; `encryptionStatus` as the key step said.
QString jobSummary(const BackupJob& job, const QString& encryptionStatus, const QString& runnerPath);
// The 5-line report of an approved disk.
QString approvalReport(const BackupJob& job, const std::optional<QString>& previous,
                       const std::optional<QString>& recorded);
// The job list in the printed form: pretty, sorted keys, escaped slashes.
QByteArray jobListJson(const std::vector<BackupJob>& jobs);

// True when the argument vector (program path first) asks for the command line.
bool isBackupInvocation(const QStringList& arguments);

// Runs the verb in arguments[1] and exits the process: 0 on success, 1 after
// writing "error: <message>" to standard error.
[[noreturn]] void runAndExit(const QStringList& arguments);

// Performs one verb with its arguments, printing its result on standard output.
std::expected<void, Failure> run(const QString& verb, const QStringList& arguments);

// Another process of the windowed application is running.
bool isAppRunning();

} // namespace BackupCommandLine
