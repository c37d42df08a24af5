#include "Backup/Runs/BackupCommandLine.h"

#include "Backup/Runs/BackupScheduler.h"
#include "OS/JsonCodec.h"
#include "OS/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace BackupCommandLine {

QString usageText()
{
    return QStringLiteral(
        "usage: --backup-create-job <job.json> | --backup-list-jobs | --backup-print-runner <job.json> | "
        "--backup-run-now <id> [--no-watchdog] [--cryptcheck] | --backup-ensure-key <job.json|name> | "
        "--backup-delete-job <id> | --backup-approve-disk <id> | --backup-run-scheduled <id>");
}

QString Failure::message() const
{
    switch (kind) {
    case Kind::unreadableSpec: return QStringLiteral("Couldn't read the job file: ") + payload;
    case Kind::sourceMissing: return payload + QStringLiteral(" does not exist or is not a folder.");
    case Kind::collision:
        return QStringLiteral("This job would share its destination folder with \u201C") + payload
               + QStringLiteral("\u201D \u2014 the two would erase each other's files.");
    case Kind::keyConflict:
        return QStringLiteral("\u201C") + payload
               + QStringLiteral("\u201D writes under the same encrypted folder with a different encryption "
                                "password. One folder, one password.");
    case Kind::unknownRemote:
        return QStringLiteral("No saved connection named \u201C") + payload
               + QStringLiteral("\u201D. Connect it in the app first.");
    case Kind::unknownJob: return QStringLiteral("No saved job with id ") + payload + QStringLiteral(".");
    case Kind::usage: return usageText();
    case Kind::encryptionChanged:
        return QStringLiteral("Encryption can't be switched on or off for an existing job \u2014 its files would "
                              "land in a different place. Create a new job instead.");
    case Kind::appOpen:
        return QStringLiteral("Corvane is open. Quit it first \u2014 it would save its own copy of the job list "
                              "over this change. Nothing was changed.");
    case Kind::notEncrypted: return QStringLiteral("That job is not encrypted, so it has no encryption password.");
    case Kind::other: return payload;
    }
    return payload;
}

bool isBackupInvocation(const QStringList& arguments)
{
    return arguments.size() >= 2 && arguments.at(1).startsWith(QLatin1String("--backup-"));
}

bool isAppRunning()
{
    return os::SingleInstance::isHeldByAnotherProcess();
}

std::expected<void, Failure> run(const QString& verb, const QStringList& arguments)
{
    Q_UNUSED(arguments);
    static const QStringList jobListVerbs = {QStringLiteral("--backup-create-job"),
                                             QStringLiteral("--backup-delete-job"),
                                             QStringLiteral("--backup-approve-disk")};
    if (jobListVerbs.contains(verb) && isAppRunning())
        return std::unexpected(Failure::appOpen());
    // No verb is available in this build.
    return std::unexpected(Failure::usage());
}

void runAndExit(const QStringList& arguments)
{
    const QString verb = arguments.size() >= 2 ? arguments.at(1) : QString();
    const QStringList rest = arguments.size() > 2 ? arguments.mid(2) : QStringList();
    if (verb == QLatin1String("--backup-run-scheduled")) {
        // The service manager starts this; its status is the runner's.
        const auto id = rest.size() == 1 ? os::json::decodeUuid(rest.first()) : std::nullopt;
        if (id) {
            const int status = BackupScheduler::runScheduledJob(*id);
            std::fflush(stdout);
            std::fflush(stderr);
            std::exit(status);
        }
    }
    const auto result = run(verb, rest);
    std::fflush(stdout);
    if (result) {
        std::exit(0);
    }
    const QByteArray text = QByteArrayLiteral("error: ") + result.error().message().toUtf8() + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
    std::exit(1);
}

} // namespace BackupCommandLine
