#pragma once
#include "Backup/Runs/BackupCommandLine.h"

#include <expected>
#include <vector>

struct BackupJob;

namespace BackupCommandLine {

// The check every saved job passes, from the command line and from the job
// editor alike, in this order: the job's rclone arguments can be built; no
// other job uses the same destination folder on the same account, or one
// inside it or around it; no other job writes into the same encrypted folder
// with another password; and a saved job keeps its encryption setting.
std::expected<void, Failure> conflict(const BackupJob& job, const std::vector<BackupJob>& jobs);

// The first other job whose destination folder lies inside this job's or
// around it (never an equal one: that is destinationConflict's case).
std::optional<BackupJob> nestedDestination(const BackupJob& job, const std::vector<BackupJob>& jobs);

} // namespace BackupCommandLine
