#pragma once

// The runner script's text, one part per file, in the order the parts run.
// BackupScheduler::runnerScript() joins them and fills in the @NAME@ values.
namespace BackupRunnerScriptSections {

// Lock protocol 2, the traps and the mount check.
const char* lockAndTraps();
// The helper that reads the access probe and then filters rclone's log, and
// what the probe's answer decides.
const char* accessProbeAndHelper();
// Drive and source guards, skip list and selection, keyring, encryption and
// verify mode.
const char* sourceChecksAndCredentials();
// Pruning, the sync with its statistics, watchdog and retry, the final outcome.
const char* syncAndReport();

} // namespace BackupRunnerScriptSections
