// Writes the runner script of a backup job that copies <source> to the local
// folder <backup> (through a local remote), as the scheduler would:
//   runner_bench <source> <backup> <work folder>
// The configuration, skip list and keyring passphrase are made first. Prints
// the script's path, then the same sync's arguments for a bare rclone run,
// one per line. The bench times `bash <script>` against that bare run.
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "OS/Keychain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

namespace {
bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: runner_bench <source> <backup> <work folder>\n");
        return 2;
    }
    const QString work = QDir(args[3]).absolutePath();
    BackupJob job;
    job.id = QUuid::createUuid();
    job.name = QStringLiteral("Bench");
    job.sourcePath = QDir(args[1]).absolutePath();
    job.remoteName = QStringLiteral("dest");
    job.remoteFolder = QDir(args[2]).absolutePath(); // relative to "/", where both sides run
    job.providerID = QStringLiteral("sftp");

    BackupScheduler::RunnerInputs inputs;
    inputs.rclonePath = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    inputs.skipListPath = work + QStringLiteral("/skip.txt");
    inputs.configPath = work + QStringLiteral("/rclone.conf");
    inputs.keyringService = BackupCredentialStore::passphraseService();
    inputs.keyringAccount = BackupCredentialStore::passphraseAccount;
    if (inputs.rclonePath.isEmpty() || !write(inputs.skipListPath, "")
        || !write(inputs.configPath, "[dest]\ntype = local\n")) {
        std::fprintf(stderr, "could not prepare the job's files\n");
        return 1;
    }
    const auto count = os::Keychain::count(inputs.keyringService, inputs.keyringAccount);
    if (!count || (*count == 0 && !os::Keychain::add(inputs.keyringService, inputs.keyringAccount,
                                                     QStringLiteral("bench"), "bench-passphrase"))) {
        std::fprintf(stderr, "no keyring answers\n");
        return 1;
    }
    const TransferTuning tuning = TransferTuning::forProvider(job.providerID);
    const QString script = BackupScheduler::runnerScriptPath(job.id);
    if (const auto written = BackupScheduler::writeFile(BackupScheduler::runnerScript(job, tuning, inputs), script, true);
        !written) {
        std::fprintf(stderr, "%s\n", qPrintable(written.error()));
        return 1;
    }
    const auto bare = RcloneArgumentBuilder::syncArguments(job, inputs.skipListPath, std::nullopt,
                                                           QStringLiteral("bare"), tuning);
    if (!bare)
        return 1;
    std::printf("%s\n", qPrintable(script));
    for (const QString& argument : *bare)
        std::printf("%s\n", qPrintable(argument));
    return 0;
}
