/*
 * Decides whether an encrypted job reuses its password or may get a new one. ensureKey runs the
 * injected steps in a fixed order: look the password up, probe the encrypted folder, create the
 * password, then remember its name. A failed lookup, probe or creation returns before the next
 * step starts. The default probe lists the folder with rclone through runTool, and an unclear
 * answer counts as a refusal, not as an empty folder.
 */
#include "Backup/Model/BackupEncryptionSetup.h"

#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupKeyReminder.h"

#include "OS/ChildProcess.h"

namespace BackupEncryptionSetup {

QString Failure::message() const
{
    const QString quoted = QStringLiteral("\u201C") + payload + QStringLiteral("\u201D");
    switch (kind) {
    case Kind::rootNotEmpty:
        return quoted + QStringLiteral(" already holds files but no encryption password exists for it. Refusing to "
                                       "create a new password for a folder another password may have written.");
    case Kind::rootUnverified:
        return QStringLiteral("Couldn't confirm that ") + quoted
               + QStringLiteral(" is empty or new, so no encryption password was created. Try again when the "
                                "connection works.");
    case Kind::needsJob:
        return QStringLiteral("No encryption password named ") + quoted
               + QStringLiteral(" exists, and one is only made together with its job, after checking that the job's "
                                "encrypted folder is empty or new. Run --backup-ensure-key <job.json> (or "
                                "--backup-create-job <job.json>) instead. Nothing was created.");
    }
    // Reached only by a value outside the enum, as every named kind returns above.
    return {};
}

QString message(const Error& error)
{
    // Both alternatives of the variant offer message(), so one generic lambda serves either.
    return std::visit([](const auto& e) { return e.message(); }, error);
}

Steps defaultSteps()
{
    return {
        BackupCryptKeychain::passwordExists,
        BackupCryptKeychain::createPassword,
        encryptedRootHoldsFiles,
        // Written before the caller goes on: a command line may exit right after.
        [](const QString& name) {
            // A failed write is only warned about: the password already exists by now, so
            // ensureKey still reports it as created.
            if (!BackupKeyReminder().remember(name))
                qWarning("%s", qPrintable(BackupKeyReminder::notRememberedSentence(name)));
        },
    };
}

std::expected<KeyOutcome, Error> ensureKey(const BackupJob& job, const QString& rclonePath,
                                           const os::ProcessEnvironment& environment, const Steps& steps)
{
    if (!job.encryption)
        return KeyOutcome::notEncrypted;
    const QString name = job.encryption->normalizedKeyName();
    const auto exists = steps.passwordExists(name);
    if (!exists)
        return std::unexpected(Error(exists.error()));
    // An existing password returns before the folder is probed, so a folder already full of this
    // job's files is no obstacle.
    if (*exists)
        return KeyOutcome::reused;
    const QString root = job.encryption->normalizedRootFolder();
    const auto holdsFiles = steps.rootHoldsFiles(job, rclonePath, environment);
    // No answer must stay apart from "empty": creating a password here could leave older files in
    // the folder under a different one.
    if (!holdsFiles)
        return std::unexpected(Error(Failure{Failure::Kind::rootUnverified, root}));
    if (*holdsFiles)
        return std::unexpected(Error(Failure{Failure::Kind::rootNotEmpty, root}));
    const QString comment = QStringLiteral("rclone crypt password for ") + job.remoteName + QLatin1Char(':') + root
                            + QStringLiteral(" (Corvane)");
    if (auto created = steps.createPassword(name, comment); !created)
        return std::unexpected(Error(created.error()));
    // Runs only after a successful creation, so the list gains no name from a failed attempt or a
    // reused password.
    steps.remember(name);
    return KeyOutcome::created;
}

// Lists only the top level, since a single entry there is enough to prove the folder is in use.
std::optional<bool> encryptedRootHoldsFiles(const BackupJob& job, const QString& rclonePath,
                                            const os::ProcessEnvironment& environment)
{
    const auto location = BackupEncryption::encryptedFolderLocation(job);
    if (!location)
        return false;
    const QStringList arguments = {
        QStringLiteral("lsf"),       QStringLiteral("--max-depth"), QStringLiteral("1"),  *location,
        QStringLiteral("--contimeout"), QStringLiteral("30s"),     QStringLiteral("--timeout"), QStringLiteral("60s"),
        QStringLiteral("--retries"), QStringLiteral("2"),           QStringLiteral("--low-level-retries"),
        QStringLiteral("3"),
    };
    const auto result = runTool(rclonePath, arguments, environment);
    if (!result)
        return std::nullopt;
    // rclone exits with 3 when the directory is not found, so this failure is a definite "no
    // files". Other non-zero codes leave the question open.
    if (result->status == 3)
        return false;
    if (result->status != 0)
        return std::nullopt;
    // A listing of "docs/" plus a line feed trims to text and gives true; a bare line feed or no
    // output gives false.
    return !result->output.trimmed().isEmpty();
}

std::expected<ToolResult, QString> runTool(const QString& program, const QStringList& arguments,
                                           const os::ProcessEnvironment& environment)
{
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.environment = environment;
    // rclone gives up within its own limits (the arguments set them); this
    // bound only guards against a program that never ends.
    spec.timeLimitMs = 10 * 60 * 1000;
    spec.stopSequence = {{0, SIGKILL}};
    spec.deliverLines = false;
    const os::ChildResult process = os::ChildProcess::run(spec);
    if (!process.started)
        return std::unexpected(process.startError);
    // A timeout is given as status -1, not as a start error. The folder probe then takes its
    // non-zero branch and answers nothing.
    if (process.timedOut)
        return ToolResult{-1, {}};
    // A crash has no usable exit code, so it shares the -1 of a timeout.
    const int status = process.crashed ? -1 : process.exitCode;
    return ToolResult{status, QString::fromUtf8(process.standardOutput)};
}

} // namespace BackupEncryptionSetup
