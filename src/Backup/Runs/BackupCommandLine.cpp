/*
 * Runs the backup verbs of the command line without opening a window. The arguments after the
 * program name are split into a verb and its own arguments; the verb is then checked against the
 * job list lock, the running app and an unreadable list before its function is called. Job files
 * pass through one reader that decodes them and refuses names and rules that could be misread.
 * Functions give back either success or a failure with its payload, which becomes one error
 * sentence and exit status 1. Two verbs end the process themselves: one becomes the runner script,
 * the other exits with the scheduled run's status.
 */
#include "Backup/Runs/BackupCommandLine.h"

#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupCryptKeychain.h"
#include "Backup/Model/BackupDiskApproval.h"
#include "Backup/Model/BackupEncryptionSetup.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupJobListLock.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/BackupSkipList.h"
#include "OS/JsonCodec.h"
#include "OS/SingleInstance.h"
#include "OS/UserUnits.h"
#include "Tools/YTDLPToolLocator.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace BackupCommandLine {

namespace {

using os::json::Json;

// Each verb must begin with --backup-, since isBackupInvocation() tests only that prefix. The
// usage text spells the verbs out again, so a change here has to be made there too.
const QString kCreate = QStringLiteral("--backup-create-job");
const QString kPrintRunner = QStringLiteral("--backup-print-runner");
const QString kEnsureKey = QStringLiteral("--backup-ensure-key");
const QString kList = QStringLiteral("--backup-list-jobs");
const QString kDelete = QStringLiteral("--backup-delete-job");
const QString kApprove = QStringLiteral("--backup-approve-disk");
const QString kRunScheduled = QStringLiteral("--backup-run-scheduled");
const QString kRunNow = QStringLiteral("--backup-run-now");

// How long a changing verb waits for another one to finish with the list.
constexpr int kJobListWaitMs = 30000;

QString lowerID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

// Goes through buffered stdout, so the text must be flushed before the process is replaced or ends
// without normal exit handling.
void print(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

// Enough on its own for printing a runner, which needs the program's path but does not start it.
// Verbs that start rclone use rcloneTool() instead.
std::expected<QString, Failure> locateRclone()
{
    const auto rclone = YTDLPToolLocator::locate(QStringLiteral("rclone"));
    if (!rclone)
        return std::unexpected(Failure::other(QStringLiteral("The backup engine isn't installed. Open Settings \u2192 Tools first.")));
    return *rclone;
}

// rclone and the environment it runs with, for the verbs that start it.
struct RcloneTool {
    QString program;
    os::ProcessEnvironment environment;
};

// Looks for the program first, so a missing installation is reported before the credential store
// is asked for anything.
std::expected<RcloneTool, Failure> rcloneTool()
{
    const auto rclone = locateRclone();
    if (!rclone)
        return std::unexpected(rclone.error());
    auto env = BackupCredentialStore::rcloneEnvironment();
    if (!env)
        return std::unexpected(Failure::other(env.error().message()));
    return RcloneTool{*rclone, *env};
}

// Decoding ------------------------------------------------------------------

QString keyText(const char* key) { return QStringLiteral("\u201C") + QLatin1String(key) + QStringLiteral("\u201D"); }

// All or nothing: one item that is not a string refuses the whole list. An empty array is valid
// and gives an empty list, which is different from no list.
std::optional<QStringList> stringList(const Json& value)
{
    if (!value.is_array())
        return std::nullopt;
    QStringList list;
    for (const Json& item : value) {
        if (!item.is_string())
            return std::nullopt;
        list.append(os::json::qstr(item.get<std::string>()));
    }
    return list;
}

} // namespace

QString usageText()
{
    return QStringLiteral(
        "usage: --backup-create-job <job.json> | --backup-list-jobs | --backup-print-runner <job.json> | "
        "--backup-run-now <id> [--no-watchdog] [--cryptcheck] | --backup-ensure-key <job.json|name> | "
        "--backup-delete-job <id> | --backup-approve-disk <id> | --backup-run-scheduled <id>");
}

QString Failure::message() const
{
    // The payload means something different for each kind: a path, a job's name, an id, a
    // connection name or a whole sentence. Whoever builds a failure has to fill it to suit the
    // text here.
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
    case Kind::nestedCollision:
        return QStringLiteral("This job's destination folder would lie inside the one of \u201C") + payload
               + QStringLiteral("\u201D, or hold it \u2014 the two would erase each other's files.");
    case Kind::badRemoteName:
        return QStringLiteral("\u201C") + payload
               + QStringLiteral("\u201D is not a connection name rclone accepts: it may hold letters, digits, spaces "
                                "and \u201C_ - . + @\u201D, and may not begin with \u201C-\u201D or a space or end "
                                "with a space. Nothing was changed.");
    case Kind::badExcludePattern:
        return QStringLiteral("A skip rule in the job file holds a line break. Write each rule as its own entry of "
                              "\u201CexcludePatterns\u201D. Nothing was changed.");
    case Kind::jobListBusy:
        return QStringLiteral("Another backup command is changing the job list. Try again when it has finished. "
                              "Nothing was changed.");
    case Kind::jobListUnreadable:
        return payload + QStringLiteral(" Nothing was changed.");
    case Kind::other: return payload;
    }
    return payload;
}

// Job files -------------------------------------------------------------------

std::expected<Spec, QString> Spec::decode(const QByteArray& bytes)
{
    // Decoding stops at the first problem, so the user sees one fault at a time. Keys that are not
    // asked for below are ignored.
    const auto parsed = os::json::parse(bytes);
    if (!parsed)
        return std::unexpected(QStringLiteral("the file is not valid JSON."));
    const Json& json = *parsed;
    if (!json.is_object())
        return std::unexpected(QStringLiteral("the file does not hold a JSON object."));

    // Absent and null both mean "not given".
    const auto member = [&](const char* key) -> const Json* {
        const auto it = json.find(key);
        return it == json.end() || it->is_null() ? nullptr : &*it;
    };
    const auto wrongType = [](const char* key, const char* kind) {
        return QStringLiteral("the value of %1 is not %2.").arg(keyText(key), QLatin1String(kind));
    };

    Spec spec;
    if (const Json* v = member("id")) {
        // A missing id is fine, but one that is present and malformed is refused; otherwise a
        // typing mistake would quietly make a new job instead of changing the saved one.
        spec.id = os::json::toUuid(*v);
        if (!spec.id)
            return std::unexpected(wrongType("id", "an identifier (8-4-4-4-12 hexadecimal text)"));
    }
    // These two helpers return the error, so an empty result means the value was accepted. That is
    // why the calls below read as "if there is an error, give it back".
    const auto optionalString = [&](const char* key, std::optional<QString>& target) -> std::optional<QString> {
        if (const Json* v = member(key)) {
            if (!v->is_string())
                return wrongType(key, "a string");
            target = os::json::qstr(v->get<std::string>());
        }
        return std::nullopt;
    };
    // Null counts as missing here, as an absent key does. An empty string passes, because only the
    // presence and the type are tested.
    const auto requiredString = [&](const char* key, QString& target) -> std::optional<QString> {
        const Json* v = member(key);
        if (!v)
            return QStringLiteral("the key %1 is missing.").arg(keyText(key));
        if (!v->is_string())
            return wrongType(key, "a string");
        target = os::json::qstr(v->get<std::string>());
        return std::nullopt;
    };
    if (auto e = optionalString("name", spec.name))
        return std::unexpected(*e);
    if (auto e = requiredString("sourcePath", spec.sourcePath))
        return std::unexpected(*e);
    if (auto e = requiredString("remoteName", spec.remoteName))
        return std::unexpected(*e);
    if (auto e = requiredString("remoteFolder", spec.remoteFolder))
        return std::unexpected(*e);
    if (auto e = optionalString("providerID", spec.providerID))
        return std::unexpected(*e);
    if (auto e = optionalString("accountLabel", spec.accountLabel))
        return std::unexpected(*e);
    if (const Json* v = member("schedule")) {
        spec.schedule = BackupSchedule::fromJson(*v);
        if (!spec.schedule)
            return std::unexpected(wrongType(
                "schedule", "a schedule (\u201Cfrequency\u201D hourly, daily or weekly, and whole numbers "
                            "\u201Chour\u201D, \u201Cminute\u201D and \u201Cweekday\u201D)"));
    }
    if (const Json* v = member("includedSubpaths")) {
        spec.includedSubpaths = stringList(*v);
        if (!spec.includedSubpaths)
            return std::unexpected(wrongType("includedSubpaths", "a list of strings"));
    }
    if (const Json* v = member("encryption")) {
        spec.encryption = BackupEncryption::fromJson(*v);
        if (!spec.encryption)
            return std::unexpected(
                wrongType("encryption", "an object with the strings \u201CkeyName\u201D and \u201CrootFolder\u201D"));
    }
    if (const Json* v = member("versionRetentionDays")) {
        spec.versionRetentionDays = os::json::integerIn<int>(*v);
        if (!spec.versionRetentionDays)
            return std::unexpected(wrongType("versionRetentionDays", "a whole number"));
    }
    // Kept as an optional all the way into the job, because an empty list is not the same as none:
    // with [] the job has its own skip list of 0 rules, without the key it uses the shared list.
    if (const Json* v = member("excludePatterns")) {
        spec.excludePatterns = stringList(*v);
        if (!spec.excludePatterns)
            return std::unexpected(wrongType("excludePatterns", "a list of strings"));
    }
    return spec;
}

BackupJob Spec::makeJob() const
{
    BackupJob job;
    // Without an id in the file, each call makes a new one, so reading the same file twice gives
    // two different jobs. To change a saved job, the file has to carry its id.
    job.id = id.value_or(QUuid::createUuid());
    job.name = name.value_or(BackupJob::defaultName(sourcePath));
    job.sourcePath = sourcePath;
    job.remoteName = remoteName;
    job.remoteFolder = remoteFolder;
    job.providerID = providerID.value_or(QStringLiteral("google-drive"));
    job.accountLabel = accountLabel.value_or(QString());
    job.schedule = schedule;
    job.includedSubpaths = includedSubpaths.value_or(QStringList());
    job.encryption = encryption;
    // Only a missing value becomes 90. An explicit 0 stays 0, and jobSummary() shows that as
    // keeping versions forever.
    job.versionRetentionDays = versionRetentionDays.value_or(90);
    job.excludePatterns = excludePatterns;
    return job;
}

// The name "my drive-2" passes: "my" is the first word, then a space leads into "drive-2". "-x"
// fails because the first word may not hold a hyphen, and "my " fails because a separator must be
// followed by more characters. With Unicode properties on, accented letters count as letters.
bool isAcceptableRemoteName(const QString& name)
{
    // Words of letters, digits and "_ . + @" joined by runs of spaces and
    // hyphens: never a leading "-" or space, never a trailing space.
    static const QRegularExpression rule(QStringLiteral("^[\\w.+@]+(?:[ -]+[\\w.+@-]+)*$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    return rule.match(name).hasMatch();
}

// The verbs that take a job file all read it through here, so they apply the same rules. Nothing
// is saved and the source folder is not looked at; createJob() does that afterwards.
std::expected<BackupJob, Failure> readJobFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(Failure{Failure::Kind::unreadableSpec, path + QStringLiteral(": ") + file.errorString()});
    const auto spec = Spec::decode(file.readAll());
    if (!spec)
        return std::unexpected(Failure{Failure::Kind::unreadableSpec, spec.error()});
    BackupJob job = spec->makeJob();

    // The file comes from outside: nothing in it may read as an option or
    // smuggle in a second rule.
    if (!isAcceptableRemoteName(job.remoteName))
        return std::unexpected(Failure{Failure::Kind::badRemoteName, job.remoteName});
    if (job.excludePatterns) {
        for (const QString& pattern : *job.excludePatterns) {
            if (pattern.contains(u'\n') || pattern.contains(u'\r'))
                return std::unexpected(Failure{Failure::Kind::badExcludePattern, {}});
        }
    }
    // Only a list that came with entries is normalised. An empty one is already valid and means
    // that the job covers the whole source folder.
    if (!job.includedSubpaths.isEmpty()) {
        job.includedSubpaths =
            BackupFilterBuilder::normalizedSubpaths(job.includedSubpaths, BackupFilterBuilder::Origin::handWritten);
        // A list of blanks must not turn into "the whole folder".
        if (job.includedSubpaths.isEmpty())
            return std::unexpected(Failure::other(
                RcloneArgumentBuilder::BuildError{RcloneArgumentBuilder::BuildError::Kind::noIncludedPaths}.message()));
    }
    return job;
}

// Checks a job against the saved ones in a fixed order: whether its arguments can be built, then
// the destination, then the encryption password, then a change to its own encryption. The first
// refusal wins and nothing is written.
std::expected<void, Failure> conflict(const BackupJob& job, const std::vector<BackupJob>& jobs)
{
    // The arguments are built only to learn whether they can be. The list itself is dropped and
    // just its error is used.
    const auto arguments = RcloneArgumentBuilder::syncArguments(
        job, QStringLiteral("/dev/null"),
        job.includedSubpaths.isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("/dev/null")),
        QStringLiteral("00000000-000000"), TransferTuning::personalCloud());
    if (!arguments)
        return std::unexpected(Failure::other(arguments.error().message()));
    if (const auto other = job.destinationConflict(jobs)) {
        // Both folders are trimmed and lower-cased before the comparison, so "Photos" and "photos"
        // give the message about a shared folder. A clash between "Photos" and "Photos/raw" gives
        // the one about a folder inside another.
        const bool same = BackupText::trimFolder(other->remoteFolder).toLower()
                          == BackupText::trimFolder(job.remoteFolder).toLower();
        return std::unexpected(Failure{same ? Failure::Kind::collision : Failure::Kind::nestedCollision, other->name});
    }
    if (const auto other = job.passwordConflict(jobs))
        return std::unexpected(Failure{Failure::Kind::keyConflict, other->name});
    // Looks for the saved version of this same job. A job with a new id finds none and passes.
    for (const BackupJob& saved : jobs) {
        if (saved.id != job.id)
            continue;
        // The order matters: when just one side is encrypted the first test is already true, so
        // the names are read only when both sides have them. Another key name or another root
        // folder counts as a change as well.
        const bool changed = saved.encryption.has_value() != job.encryption.has_value()
                             || (saved.encryption
                                 && (saved.encryption->keyName != job.encryption->keyName
                                     || saved.encryption->rootFolder != job.encryption->rootFolder));
        if (changed)
            return std::unexpected(Failure{Failure::Kind::encryptionChanged, {}});
        break;
    }
    return {};
}

// Scheduling --------------------------------------------------------------------

namespace {

// Gathers the paths and the keyring entry's service and account for a runner that is only printed.
// The entry is named here, not read.
BackupScheduler::RunnerInputs runnerInputs(const QString& rclone, const BackupFilterBuilder::RuleFiles& files)
{
    BackupScheduler::RunnerInputs inputs;
    inputs.rclonePath = rclone;
    inputs.skipListPath = files.skipListPath;
    inputs.filterPath = files.filterPath;
    inputs.configPath = BackupCredentialStore::configFilePath();
    inputs.keyringService = BackupCredentialStore::passphraseService();
    inputs.keyringAccount = BackupCredentialStore::passphraseAccount;
    return inputs;
}

} // namespace

Scheduling systemScheduling()
{
    // The verb's own scheduler, as the window has its own.
    auto scheduler = std::make_shared<BackupScheduler>();
    // Each function below holds a share of the one scheduler, so it lives as long as any of them
    // does, even after this call has returned.
    Scheduling s;
    s.writeRunnerScript = [scheduler](const BackupJob& job,
                                      const TransferTuning& tuning) -> std::expected<QString, QString> {
        const auto written = scheduler->writeRunnerScript(job, tuning);
        if (!written)
            return std::unexpected(written.error().message());
        return *written;
    };
    s.install = [scheduler](const BackupJob& job, const BackupSchedule& schedule,
                            const TransferTuning& tuning) -> std::optional<QString> {
        // An empty result means success and a text means failure, the reverse of what the
        // scheduler's own answer looks like. The fallback sentence makes sure a refusal is never
        // mistaken for success when the scheduler gives no reason.
        if (scheduler->install(job, schedule, tuning))
            return std::nullopt;
        return scheduler->lastError().value_or(QStringLiteral("systemd refused to install the schedule."));
    };
    // The lines are for showing to the user; the flag tells the caller whether something of the
    // schedule is still there, which createJob() treats as a failure.
    s.removeSchedule = [scheduler](const QUuid& id) {
        const BackupScheduler::RemovalReport report = scheduler->removeSchedule(id);
        return BackupJobDeletion::ScheduleRemoval{report.summary(), !report.leftovers().empty()};
    };
    s.refreshRunnerScript = [scheduler](const BackupJob& job) { return scheduler->refreshRunnerScriptReporting(job); };
    return s;
}

// Texts -----------------------------------------------------------------------

QString jobSummary(const BackupJob& job, const QString& encryptionStatus, const QString& runnerPath)
{
    QStringList lines;
    lines << QStringLiteral("saved job ") + lowerID(job.id) + QStringLiteral(" \u2014 ") + job.name;
    lines << QStringLiteral("  source:      ") + job.sourcePath;
    QString destination = QStringLiteral("  destination: ") + job.currentDestination();
    if (job.encryption)
        destination += QStringLiteral("  (inside ") + BackupEncryption::encryptedFolderLocation(job).value_or(QString())
                       + QStringLiteral(", encrypted)");
    lines << destination;
    if (job.excludePatterns) {
        // The ending follows the count: 1 gives "1 rule", 0 and 2 give "0 rules" and "2 rules".
        const auto count = job.excludePatterns->size();
        lines << QStringLiteral("  skip list:   its own, ") + QString::number(count) + QStringLiteral(" rule")
                     + (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" \u2014 ")
                     + BackupSkipList::jobListPath(job.id);
    } else {
        lines << QStringLiteral("  skip list:   the shared list \u2014 ") + BackupSkipList::sharedListPath();
    }
    // A missing value, 0 and a negative number all read as keeping versions forever; only 1 and
    // above are shown as days.
    lines << QStringLiteral("  retention:   ")
                 + (job.versionRetentionDays && *job.versionRetentionDays > 0
                        ? QString::number(*job.versionRetentionDays) + QStringLiteral(" days")
                        : QStringLiteral("keep forever"));
    lines << QStringLiteral("  schedule:    ")
                 + (job.schedule ? job.schedule->summary() : QStringLiteral("only when run by hand"));
    if (job.encryption)
        lines << QStringLiteral("  encryption:  service ") + BackupCryptKeychain::service() + QStringLiteral(", account \u201C")
                     + job.encryption->normalizedKeyName() + QStringLiteral("\u201D \u2014 ") + encryptionStatus;
    else
        lines << QStringLiteral("  encryption:  ") + encryptionStatus;
    lines << QStringLiteral("  runner:      ") + runnerPath;
    return lines.join(QLatin1Char('\n'));
}

// The two ids are independent: a job may have had none before, and the drive may have none that
// can be read now. Each case gets its own words instead of an empty place.
QString approvalReport(const BackupJob& job, const std::optional<QString>& previous, const std::optional<QString>& recorded)
{
    return QStringList{
        QStringLiteral("approved disk for job ") + lowerID(job.id) + QStringLiteral(" \u2014 ") + job.name,
        QStringLiteral("  source:   ") + job.sourcePath,
        QStringLiteral("  was:      ") + (previous ? QStringLiteral("volume ") + *previous : QStringLiteral("none recorded")),
        QStringLiteral("  now:      ")
            + (recorded ? QStringLiteral("volume ") + *recorded
                        : QStringLiteral("none readable \u2014 recorded on the next successful run")),
        QStringLiteral("  remote:   unchanged \u2014 nothing in the cloud was deleted or moved"),
    }.join(QLatin1Char('\n'));
}

QByteArray jobListJson(const std::vector<BackupJob>& jobs)
{
    Json array = Json::array();
    for (const BackupJob& job : jobs)
        array.push_back(job.toJson());
    os::json::DumpOptions options;
    // Sorted keys and a fixed layout give the same text for the same jobs, which helps anyone who
    // compares two listings or reads them with a script.
    options.pretty = true;
    options.sortedKeys = true;
    options.escapeSlashes = true;
    return os::json::dumpBytes(array, options);
}

// Verbs -------------------------------------------------------------------------

namespace {

// Puts the checks that can refuse a job before the save: the file, the source folder, clashes with
// other jobs, the connection and the encryption password. The schedule and the runner follow the
// save, so a failure there leaves the job in the list.
std::expected<void, Failure> createJob(const QString& path, const Scheduling& scheduling)
{
    auto job = readJobFile(path);
    if (!job)
        return std::unexpected(job.error());
    if (!QFileInfo(job->sourcePath).isDir())
        return std::unexpected(Failure{Failure::Kind::sourceMissing, job->sourcePath});
    BackupJobStore& store = BackupJobStore::shared();
    if (auto clash = conflict(*job, store.jobs()); !clash)
        return std::unexpected(clash.error());
    // A job file cannot carry a volume id, so saving the job again would lose the recorded one. It
    // is taken over only while the source path is unchanged, since another path may lie on another
    // drive.
    if (const auto saved = store.job(job->id); saved && saved->sourcePath == job->sourcePath)
        job->sourceVolumeID = saved->sourceVolumeID;

    const auto rclone = rcloneTool();
    if (!rclone)
        return std::unexpected(rclone.error());
    const auto listed = BackupEncryptionSetup::runTool(rclone->program, {QStringLiteral("listremotes")},
                                                       rclone->environment);
    // Covers both a tool that could not be run, reported as status 1, and one that ran and failed,
    // reported with its own status.
    if (!listed || listed->status != 0) {
        const int status = listed ? listed->status : 1;
        return std::unexpected(Failure{Failure::Kind::unreadableSpec,
                                       QFileInfo(rclone->program).fileName() + QStringLiteral(" listremotes failed (")
                                           + QString::number(status) + QStringLiteral(")")});
    }
    QStringList remotes;
    // rclone lists each connection with a colon at the end, so "work:" becomes "work" and can be
    // compared with the name in the job file. The comparison is exact, including upper and lower
    // case.
    for (QString line : RcloneText::nonEmptyTrimmedLines(listed->output)) {
        if (line.endsWith(u':'))
            line.chop(1);
        remotes << line;
    }
    if (!remotes.contains(job->remoteName))
        return std::unexpected(Failure{Failure::Kind::unknownRemote, job->remoteName});

    // Comes before the save, so a job whose encryption password could not be made ready is not
    // added to the list.
    const auto key = BackupEncryptionSetup::ensureKey(*job, rclone->program, rclone->environment);
    if (!key)
        return std::unexpected(Failure::other(BackupEncryptionSetup::message(key.error())));
    QString status;
    switch (*key) {
    case BackupEncryptionSetup::KeyOutcome::notEncrypted: status = QStringLiteral("none (plain files)"); break;
    case BackupEncryptionSetup::KeyOutcome::reused: status = QStringLiteral("reused existing keyring item"); break;
    case BackupEncryptionSetup::KeyOutcome::created: status = QStringLiteral("created new keyring item"); break;
    }

    // From here on the job list has changed. Later errors do not take the job out again; they
    // report what is still undone.
    if (!store.save(*job))
        return std::unexpected(Failure::other(QStringLiteral("Couldn't save the job list, so \u201C") + job->name
                                              + QStringLiteral("\u201D was not saved.")));
    // The same tuning goes to the runner script and to the schedule, so both describe one way of
    // running the job.
    const TransferTuning tuning = TransferTuning::forProvider(job->providerID);
    // A job saved again without a schedule must stop running on the old one.
    if (!job->schedule && QFileInfo::exists(BackupScheduler::servicePath(job->id))) {
        // Asked only when the job has a service file, so a job that never had a schedule skips
        // this. Leftovers stop the verb before the runner is written again.
        const auto removal = scheduling.removeSchedule(job->id);
        if (removal.leftovers)
            return std::unexpected(Failure::other(QStringLiteral("The job was saved, but its old schedule could not be "
                                                                 "removed: ")
                                                  + removal.lines.join(QLatin1Char(' '))));
    }
    // Written for jobs without a schedule too; its path goes into the summary.
    const auto runner = scheduling.writeRunnerScript(*job, tuning);
    if (!runner)
        return std::unexpected(Failure::other(runner.error()));
    if (job->schedule) {
        if (const auto error = scheduling.install(*job, *job->schedule, tuning))
            return std::unexpected(Failure{Failure::Kind::unreadableSpec, QStringLiteral("schedule not installed: ") + *error});
    }
    print(jobSummary(*job, status, *runner));
    return {};
}

// Shows the script a job file would lead to without saving the job, writing the script or looking
// at the saved jobs. The source folder need not exist, because it is not checked here.
std::expected<void, Failure> printRunner(const QString& path)
{
    const auto job = readJobFile(path);
    if (!job)
        return std::unexpected(job.error());
    if (auto valid = RcloneArgumentBuilder::validateEncryption(*job); !valid)
        return std::unexpected(Failure::other(valid.error().message()));
    const auto rclone = locateRclone();
    if (!rclone)
        return std::unexpected(rclone.error());
    const auto files = BackupFilterBuilder::ruleFilePaths(*job);
    print(BackupScheduler::runnerScript(*job, TransferTuning::forProvider(job->providerID), runnerInputs(*rclone, files)));
    return {};
}

std::expected<void, Failure> ensureKey(const QString& argument)
{
    QString name;
    QString status;
    // An argument that names an existing file is read as a job file; anything else is taken as a
    // key name. Only the first way can create a password, since that needs a whole job. A file in
    // the current folder therefore wins over a key of the same name.
    if (QFileInfo(argument).isFile()) {
        const auto job = readJobFile(argument);
        if (!job)
            return std::unexpected(job.error());
        if (!job->encryption)
            return std::unexpected(Failure{Failure::Kind::notEncrypted, {}});
        name = job->encryption->normalizedKeyName();
        // Checked before rclone is looked for, so a bad encryption setting is reported before
        // anything touches the keyring.
        if (auto valid = RcloneArgumentBuilder::validateEncryption(*job); !valid)
            return std::unexpected(Failure::other(valid.error().message()));
        const auto rclone = rcloneTool();
        if (!rclone)
            return std::unexpected(rclone.error());
        const auto key = BackupEncryptionSetup::ensureKey(*job, rclone->program, rclone->environment);
        if (!key)
            return std::unexpected(Failure::other(BackupEncryptionSetup::message(key.error())));
        status = *key == BackupEncryptionSetup::KeyOutcome::created
                     ? QStringLiteral("created (confirm it is saved in your password manager)")
                     : QStringLiteral("already present \u2014 left untouched");
    } else {
        name = BackupText::trimBlanks(argument);
        // Two answers are kept apart: an error means the keyring could not be asked, and false
        // means it was asked and holds no such password.
        const auto exists = BackupCryptKeychain::passwordExists(name);
        if (!exists)
            return std::unexpected(Failure::other(exists.error().message()));
        // A name alone is not enough to create a password, so the failure tells the user that a
        // job is needed.
        if (!*exists)
            return std::unexpected(Failure::other(
                BackupEncryptionSetup::Failure{BackupEncryptionSetup::Failure::Kind::needsJob, name}.message()));
        status = QStringLiteral("already present \u2014 left untouched");
    }
    print(status + QStringLiteral(": keyring service ") + BackupCryptKeychain::service() + QStringLiteral(", account \u201C")
          + name + QStringLiteral("\u201D"));
    return {};
}

std::expected<void, Failure> approveDisk(const QUuid& id, const Scheduling& scheduling)
{
    const auto refresh = [&scheduling](const BackupJob& job) -> std::optional<QString> {
        if (scheduling.refreshRunnerScript)
            scheduling.refreshRunnerScript(job);
        return std::nullopt;
    };
    const auto approval = BackupDiskApproval::approve(id, BackupJobStore::shared(), refresh);
    if (!approval)
        return std::unexpected(Failure::other(approval.error().message()));
    print(approvalReport(approval->job, approval->previous, approval->recorded));
    // The drive is approved either way; say when scheduled runs still expect the old one.
    if (approval->runnerProblem) {
        const QByteArray note = approval->runnerProblem->toUtf8() + '\n';
        std::fwrite(note.constData(), 1, std::size_t(note.size()), stderr);
    }
    return {};
}

std::expected<void, Failure> deleteJob(const QUuid& id, const Scheduling& scheduling)
{
    BackupJobDeletion::Dependencies deps;
    // Only the schedule removal is passed in; the other dependencies keep the defaults they come
    // with.
    deps.removeSchedule = scheduling.removeSchedule;
    const auto report = BackupJobDeletion::remove(id, BackupJobStore::shared(), deps);
    if (!report)
        return std::unexpected(Failure::other(report.error().message()));
    print(report->join(QLatin1Char('\n')));
    return {};
}

std::expected<void, Failure> runNow(const QString& typedID, const QUuid& id, const QStringList& options,
                                    const Scheduling& scheduling)
{
    // The message for an unknown job repeats the id as it was typed, which is why the text is
    // passed along beside the parsed id.
    const auto job = BackupJobStore::shared().job(id);
    if (!job)
        return std::unexpected(Failure{Failure::Kind::unknownJob, typedID});
    // The script is written anew before each run by hand, so it follows the job as it is saved now
    // and not as it was when last scheduled.
    const auto script = scheduling.writeRunnerScript(*job, TransferTuning::forProvider(job->providerID));
    if (!script)
        return std::unexpected(Failure::other(script.error()));

    // From here on this process is bash running the runner: its output and
    // status are the runner's.
    QList<QByteArray> storage;
    // The first entry is the program's own name, the second the script, and the options follow as
    // the script's arguments. With --no-watchdog the list is /bin/bash, the script's path,
    // --no-watchdog.
    storage << QByteArrayLiteral("/bin/bash") << QFile::encodeName(*script);
    for (const QString& option : options)
        storage << option.toUtf8();
    // The pointers lead into the byte arrays in storage. It must not change or go away between
    // this loop and execv(), so all entries are added before the first pointer is taken.
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    // execv() finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // A successful execv() throws away this process's memory, and with it any text still waiting
    // in the output buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv("/bin/bash", argv.data());
    // Reached only when execv() failed, because on success it does not return.
    const QByteArray text = QByteArrayLiteral("error: could not start ") + QFile::encodeName(*script) + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
    // Ends at once without running exit handlers or static destructors. Those would also flush the
    // streams, so stderr is flushed by hand above.
    std::_Exit(1);
}

// Gives nothing for a missing id, for extra arguments and for text that is not an id. The callers
// answer all three with the usage text.
std::optional<QUuid> singleID(const QStringList& arguments)
{
    if (arguments.size() != 1)
        return std::nullopt;
    return os::json::decodeUuid(arguments.first());
}

} // namespace

bool isBackupInvocation(const QStringList& arguments)
{
    // Entry 0 is the program itself. Only the prefix is tested, so a mistyped verb such as
    // --backup-lst also counts and ends in the usage error instead of opening the window.
    return arguments.size() >= 2 && arguments.at(1).startsWith(QLatin1String("--backup-"));
}

bool isAppRunning() { return BackupJobDeletion::isAppRunning(); }

// Checks what several verbs share, then checks each verb's own arguments and calls its function.
// The order of the shared checks matters: the lock first, then the running app, then the list, so
// the list is tested while no other changing verb holds it.
std::expected<void, Failure> run(const QString& verb, const QStringList& arguments)
{
    static const QStringList jobListVerbs = {kCreate, kDelete, kApprove};
    // A verb that changes the job list holds it for its whole run; the window
    // waits for it before reading the list, so it cannot save a stale copy
    // over the change. Taken before the window test, so a window that starts
    // after that test waits for this verb.
    BackupJobListLock listLock;
    if (jobListVerbs.contains(verb)) {
        // Waits up to 30000 ms, which is 30 seconds, before reporting that the list is busy. The
        // lock object belongs to this call, so it lasts until the verb has finished.
        if (!listLock.lock(kJobListWaitMs))
            return std::unexpected(Failure{Failure::Kind::jobListBusy, {}});
        if (isAppRunning())
            return std::unexpected(Failure::appOpen());
    }
    // A verb that reads or writes the job list never works from, or writes
    // over, a list that could not be read.
    static const QStringList readingVerbs = {kCreate, kDelete, kApprove, kList, kRunNow, kRunScheduled};
    // Printing a runner and ensuring a key are left out because they do not use the saved jobs;
    // they still work when the list cannot be read.
    if (readingVerbs.contains(verb)) {
        if (const auto unreadable = BackupJobStore::shared().unreadableJobList())
            return std::unexpected(Failure{Failure::Kind::jobListUnreadable, *unreadable});
    }
    const Scheduling scheduling = systemScheduling();

    if (verb == kCreate) {
        if (arguments.isEmpty())
            return std::unexpected(Failure::usage());
        return createJob(arguments.first(), scheduling);
    }
    if (verb == kPrintRunner) {
        if (arguments.isEmpty())
            return std::unexpected(Failure::usage());
        return printRunner(arguments.first());
    }
    if (verb == kEnsureKey) {
        if (arguments.size() != 1)
            return std::unexpected(Failure::usage());
        return ensureKey(arguments.first());
    }
    if (verb == kList) {
        // The JSON goes to stdout with nothing around it, so another program can read it directly.
        print(QString::fromUtf8(jobListJson(BackupJobStore::shared().jobs())));
        return {};
    }
    if (verb == kDelete) {
        const auto id = singleID(arguments);
        if (!id)
            return std::unexpected(Failure::usage());
        return deleteJob(*id, scheduling);
    }
    if (verb == kApprove) {
        const auto id = singleID(arguments);
        if (!id)
            return std::unexpected(Failure::usage());
        return approveDisk(*id, scheduling);
    }
    if (verb == kRunScheduled) {
        const auto id = singleID(arguments);
        if (!id)
            return std::unexpected(Failure::usage());
        std::fflush(stdout);
        // Does not come back: the process ends with the status of the scheduled run, so whatever
        // started it sees that result. The usual error line is not printed on this path.
        std::exit(BackupScheduler::runScheduledJob(*id));
    }
    if (verb == kRunNow) {
        if (arguments.isEmpty())
            return std::unexpected(Failure::usage());
        const auto id = os::json::decodeUuid(arguments.first());
        const QStringList options = arguments.mid(1);
        // Only these two options reach the script, and an unknown one refuses the run before
        // anything starts. With no options at all the test is true, so a bare id is enough.
        const bool optionsValid = std::all_of(options.begin(), options.end(), [](const QString& o) {
            return o == QLatin1String("--no-watchdog") || o == QLatin1String("--cryptcheck");
        });
        if (!id || !optionsValid)
            return std::unexpected(Failure::usage());
        return runNow(arguments.first(), *id, options, scheduling);
    }
    // Reached by a verb that matched none of the above.
    return std::unexpected(Failure::usage());
}

void runAndExit(const QStringList& arguments)
{
    // For the program, --backup-delete-job and an id, the verb is the second entry and the rest
    // holds just the id. With fewer than two entries the verb is empty and run() answers with the
    // usage text.
    const QString verb = arguments.size() >= 2 ? arguments.at(1) : QString();
    const QStringList rest = arguments.size() > 2 ? arguments.mid(2) : QStringList();
    const auto result = run(verb, rest);
    // Flushed before the error is written, so that on a shared terminal the verb's own output
    // comes first.
    std::fflush(stdout);
    // run() has returned by now, so its lock object is already gone; std::exit() would not have
    // destroyed a local one.
    if (result)
        std::exit(0);
    const QByteArray text = QByteArrayLiteral("error: ") + result.error().message().toUtf8() + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
    std::exit(1);
}

} // namespace BackupCommandLine
