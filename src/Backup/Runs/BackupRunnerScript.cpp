#include "Backup/Runs/BackupScheduler.h"

#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"

// Placeholder until the generator lands: a script that refuses to run.
QString BackupScheduler::runnerScript(const BackupJob&, const TransferTuning&, const RunnerInputs&)
{
    return QStringLiteral("#!/bin/bash\nLOCK_PROTOCOL=2\nexit 1\n");
}
