#pragma once
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupSourceGuard.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "OS/ChildProcess.h"

#include <QFuture>

#include <optional>

// Everything a run needs that may block: the source guard's verdict (mount
// look-ups), the rule files, the rclone environment (keyring) and the crypt
// variables (keyring and rclone obscure). Gathered off the GUI thread in
// one step, with a time limit, so no later caller waits on any of them.
struct PreparedRun {
    QUuid jobID;
    BackupSourceGuard::Verdict sourceVerdict;
    std::optional<BackupFilterBuilder::RuleFiles> ruleFiles;
    QString rclonePath;
    os::ProcessEnvironment environment;
    // The sentence that stops the run, when something could not be prepared
    // (the source guard's refusal comes first).
    std::optional<QString> failure;
    bool timedOut = false;
    // Which step failed, for callers that word it themselves.
    std::optional<BackupFilterBuilder::Error> ruleFilesError;
    bool rcloneMissing = false;
    // The job's remote is a folder on this computer: rclone gets its folder
    // from "/", as the user chose it.
    bool localDestination = false;
    // The destination is a local folder on a drive that ignores letter case.
    bool destinationIgnoresCase = false;
    // The source as the run starts with it, checked again before every
    // attempt and while rclone runs.
    std::optional<BackupSourceGuard::SourceIdentity> sourceIdentity;

    bool ready() const { return !failure && !timedOut; }
};

namespace BackupRunPreparation {

// Runs on the calling thread: for worker threads only.
PreparedRun prepareNow(const BackupJob& job);

// Runs prepareNow() on a worker thread. When it has not finished within
// `timeLimitMs`, the future gives a result with timedOut set and a message;
// the late work finishes and is dropped.
QFuture<PreparedRun> prepare(const BackupJob& job, int timeLimitMs = 60000);

QString timedOutMessage();

} // namespace BackupRunPreparation
