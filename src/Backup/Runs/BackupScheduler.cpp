#include "Backup/Runs/BackupScheduler.h"

#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupSchedule.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "BuildConfig.h"
#include "OS/ChildProcess.h"
#include "OS/Files.h"
#include "OS/Paths.h"
#include "OS/UserUnits.h"
#include "Tools/YTDLPToolLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <climits>
#include <tuple>

namespace {

QString schedulerLowerID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }
QString upperID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
QString bundleID() { return QString::fromUtf8(build::bundleIdentifier); }

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// A value written bare after "=", where only specifiers expand.
QString unitBare(const QString& value)
{
    QString out = value;
    out.replace(QLatin1Char('%'), QLatin1String("%%"));
    return out;
}

// The folders the launcher finds the runner, its outcome file, the job list
// and the log in, fixed as they are now: the user's service manager may
// not share the desktop session's variables. A value with a control
// character can't be written in a unit and is left to the manager's own.
QString unitEnvironment()
{
    const std::pair<const char*, QString> folders[] = {
        {"XDG_CONFIG_HOME", os::Paths::configHome()},
        {"XDG_DATA_HOME", os::Paths::dataHome()},
        {"XDG_STATE_HOME", os::Paths::stateHome()},
        {"XDG_CACHE_HOME", os::Paths::cacheHome()},
    };
    QString out;
    for (const auto& [name, value] : folders) {
        if (hasControlCharacter(value))
            continue;
        QString quoted = QLatin1String(name) + QLatin1Char('=') + value;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
        quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
        out += QStringLiteral("Environment=\"") + quoted + QStringLiteral("\"\n");
    }
    return out;
}

} // namespace

QString BackupScheduler::supportDirectory() { return os::Paths::applicationSupport(); }

QString BackupScheduler::runnerScriptPath(const QUuid& jobID)
{
    return supportDirectory() + QStringLiteral("/run-backup-") + schedulerLowerID(jobID) + QStringLiteral(".sh");
}

QString BackupScheduler::outcomePath(const QUuid& jobID)
{
    return supportDirectory() + QStringLiteral("/run-outcome-") + schedulerLowerID(jobID) + QStringLiteral(".json");
}

QString BackupScheduler::statsPath(const QUuid& jobID)
{
    return outcomePath(jobID).chopped(5) + QStringLiteral(".stats");
}

QString BackupScheduler::accessNoticePath(const QUuid& jobID)
{
    return outcomePath(jobID).chopped(5) + QStringLiteral(".access-notified");
}

QString BackupScheduler::logPath() { return os::Paths::logs() + QStringLiteral("/backup.log"); }

QString BackupScheduler::unitDirectory() { return os::Paths::configHome() + QStringLiteral("/systemd/user"); }

QString BackupScheduler::label(const QUuid& jobID) { return bundleID() + QStringLiteral(".backup.") + schedulerLowerID(jobID); }

QString BackupScheduler::servicePath(const QUuid& jobID)
{
    return unitDirectory() + QLatin1Char('/') + label(jobID) + QStringLiteral(".service");
}

QString BackupScheduler::timerPath(const QUuid& jobID)
{
    return unitDirectory() + QLatin1Char('/') + label(jobID) + QStringLiteral(".timer");
}

QString BackupScheduler::legacyLabel() { return bundleID() + QStringLiteral(".backup"); }
QString BackupScheduler::legacyServicePath()
{
    return unitDirectory() + QLatin1Char('/') + legacyLabel() + QStringLiteral(".service");
}
QString BackupScheduler::legacyTimerPath()
{
    return unitDirectory() + QLatin1Char('/') + legacyLabel() + QStringLiteral(".timer");
}

QString BackupScheduler::runLockPath(const QUuid& jobID)
{
    return os::Paths::locks() + QStringLiteral("/qor-backup-") + upperID(jobID) + QStringLiteral(".lock");
}

QStringList BackupScheduler::programArguments(const QString& script, const std::optional<QString>& executable,
                                              const std::optional<QUuid>& jobID)
{
    if (executable && jobID)
        return {*executable, QStringLiteral("--backup-run-scheduled"), schedulerLowerID(*jobID)};
    return {QStringLiteral("/bin/bash"), script};
}

QString BackupScheduler::unitQuoted(const QString& value)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '%': out += QLatin1String("%%"); break;
        case '$': out += QLatin1String("$$"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

std::optional<BackupScheduler::UnitFiles> BackupScheduler::unitText(const BackupSchedule& schedule,
                                                                    const QString& runnerPath, const QString& log,
                                                                    const QString& unitLabel,
                                                                    const std::optional<QString>& executable,
                                                                    const std::optional<QUuid>& jobID)
{
    const auto calendar = schedule.systemdCalendar();
    if (!calendar)
        return std::nullopt;
    const QStringList arguments = programArguments(runnerPath, executable, jobID);
    QStringList exec;
    for (const QString& argument : arguments)
        exec.append(unitQuoted(argument));

    // Says which program the schedule starts, for whoever reads the unit.
    const bool viaProgram = arguments.size() > 1 && arguments.at(1) == QLatin1String("--backup-run-scheduled");
    QString service = viaProgram ? QStringLiteral("# Started by the installed program %1\n")
                                       .arg(hasControlCharacter(arguments.first()) ? QString() : arguments.first())
                                 : QStringLiteral("# No installed program was found: bash runs the runner script\n");
    service += QStringLiteral("[Unit]\nDescription=Corvane backup ") + unitBare(unitLabel)
                      + QStringLiteral("\n\n[Service]\nType=oneshot\nExecStart=") + exec.join(QLatin1Char(' '))
                      + QStringLiteral("\nNice=10\nIOSchedulingClass=idle\n");
    if (executable && jobID)
        service += unitEnvironment();
    // A log path with a line break cannot be written in a unit; the output
    // then goes to the journal instead of breaking the file.
    if (!hasControlCharacter(log)) {
        service += QStringLiteral("StandardOutput=append:") + unitBare(log) + QLatin1Char('\n');
        service += QStringLiteral("StandardError=append:") + unitBare(log) + QLatin1Char('\n');
    }
    const QString timer = QStringLiteral("[Unit]\nDescription=Corvane backup schedule ") + unitBare(unitLabel)
                          + QStringLiteral("\n\n[Timer]\nOnCalendar=") + *calendar
                          + QStringLiteral("\nPersistent=true\nUnit=") + unitBare(unitLabel)
                          + QStringLiteral(".service\n\n[Install]\nWantedBy=timers.target\n");
    return UnitFiles{service, timer};
}

std::optional<BackupScheduler::UnitFiles> BackupScheduler::unitText(const QUuid& jobID,
                                                                    const BackupSchedule& schedule,
                                                                    const std::optional<QString>& executable)
{
    return unitText(schedule, runnerScriptPath(jobID), logPath(), label(jobID), executable, jobID);
}

QStringList BackupScheduler::execStartArguments(const QString& serviceText)
{
    for (const QString& rawLine : serviceText.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (!line.startsWith(QLatin1String("ExecStart=")))
            continue;
        const QString value = line.mid(10);
        QStringList out;
        QString word;
        bool inWord = false, quoted = false;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (quoted) {
                if (c == QLatin1Char('"')) {
                    quoted = false;
                } else if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                    const QChar n = value.at(++i);
                    if (n == QLatin1Char('n'))
                        word += QLatin1Char('\n');
                    else if (n == QLatin1Char('t'))
                        word += QLatin1Char('\t');
                    else if (n == QLatin1Char('r'))
                        word += QLatin1Char('\r');
                    else if (n == QLatin1Char('x') && i + 2 < value.size()) {
                        word += QChar(value.mid(i + 1, 2).toUShort(nullptr, 16));
                        i += 2;
                    } else
                        word += n;
                } else if ((c == QLatin1Char('%') || c == QLatin1Char('$')) && i + 1 < value.size()
                           && value.at(i + 1) == c) {
                    word += c;
                    ++i;
                } else {
                    word += c;
                }
            } else if (c == QLatin1Char('"')) {
                quoted = true;
                inWord = true;
            } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
                if (inWord)
                    out.append(word);
                word.clear();
                inWord = false;
            } else {
                if ((c == QLatin1Char('%') || c == QLatin1Char('$')) && i + 1 < value.size() && value.at(i + 1) == c)
                    ++i;
                word += c;
                inWord = true;
            }
        }
        if (inWord)
            out.append(word);
        return out;
    }
    return {};
}

BackupScheduler::StartedProgram BackupScheduler::startedProgram(
    const std::optional<QString>& serviceText, const std::function<bool(const QString&)>& executableTest)
{
    if (!serviceText)
        return {};
    const QStringList arguments = execStartArguments(*serviceText);
    if (arguments.isEmpty())
        return {};
    if (arguments.first() == QLatin1String("/bin/bash"))
        return {StartedProgram::Kind::directRunner, {}, false};
    return {StartedProgram::Kind::executable, arguments.first(), executableTest && executableTest(arguments.first())};
}

std::expected<void, QString> BackupScheduler::writeFile(const QString& text, const QString& path, bool executable)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return std::unexpected(QStringLiteral("Could not create the folder ") + folder + QStringLiteral("."));
    return os::Files::writeAtomicallyReporting(path, text.toUtf8(), executable ? 0755 : 0);
}

// ---------------------------------------------------------------------------
// The scheduler instance


namespace {

QString timerUnit(const QString& unitLabel) { return unitLabel + QStringLiteral(".timer"); }
QString serviceUnit(const QString& unitLabel) { return unitLabel + QStringLiteral(".service"); }

std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

bool exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

} // namespace

QString BackupScheduler::SchedulerError::message() const
{
    switch (kind) {
    case Kind::writeFailed: return QStringLiteral("Couldn't save the schedule. ") + detail;
    case Kind::launchctlFailed:
        return detail.isEmpty() ? QStringLiteral("systemd refused to install the schedule.") : detail;
    case Kind::rcloneMissing: return QStringLiteral("The backup engine isn't installed. Open Settings → Tools first.");
    case Kind::other: return detail;
    }
    return detail;
}

QString BackupScheduler::RemovalReport::Entry::summaryLine() const
{
    if (isComplete())
        return label + QStringLiteral(": unloaded, schedule file removed.");
    QString line = label + QStringLiteral(": ") + (unloaded ? QStringLiteral("unloaded") : QStringLiteral("still loaded"))
                   + QStringLiteral(", ")
                   + (fileRemoved ? QStringLiteral("schedule file removed") : QStringLiteral("schedule file kept"))
                   + QLatin1Char('.');
    if (problem)
        line += QLatin1Char(' ') + *problem;
    return line;
}

QStringList BackupScheduler::RemovalReport::summary() const
{
    QStringList lines;
    for (const Entry& entry : entries)
        lines.append(entry.summaryLine());
    if (!leftInPlace.isEmpty())
        lines.append(QStringLiteral("Left in place, still scheduled: ") + leftInPlace.join(QStringLiteral(", "))
                     + QLatin1Char('.'));
    if (connectionNote)
        lines.append(*connectionNote);
    return lines;
}

std::vector<BackupScheduler::RemovalReport::Entry> BackupScheduler::RemovalReport::leftovers() const
{
    std::vector<Entry> out;
    for (const Entry& entry : entries)
        if (!entry.isComplete())
            out.push_back(entry);
    return out;
}

BackupScheduler& BackupScheduler::shared()
{
    static BackupScheduler* instance = [] {
        auto* scheduler = new BackupScheduler();
        if (QCoreApplication::instance() && scheduler->thread() != QCoreApplication::instance()->thread())
            scheduler->moveToThread(QCoreApplication::instance()->thread());
        return scheduler;
    }();
    return *instance;
}

BackupScheduler::BackupScheduler(SystemctlRunner systemctl, QString unitDirectory, QObject* parent)
    : QObject(parent), m_systemctl(std::move(systemctl)), m_unitDirectory(std::move(unitDirectory))
{
}

BackupScheduler::~BackupScheduler() = default;

BackupScheduler::SystemctlRunner BackupScheduler::standardSystemctl()
{
    return [](const QStringList& arguments) {
        const auto result = os::UserUnits::systemctl(arguments);
        return CommandResult{result.status, result.output};
    };
}

std::optional<QString> BackupScheduler::lastError() const
{
    QMutexLocker locker(&m_stateLock);
    return m_lastError;
}

std::vector<ForeignScheduledJob> BackupScheduler::foreignJobs() const
{
    QMutexLocker locker(&m_stateLock);
    return m_foreignJobs;
}

QHash<QUuid, ScheduleProblem> BackupScheduler::scheduleProblems() const
{
    QMutexLocker locker(&m_stateLock);
    return m_problems;
}

std::optional<ScheduleProblem> BackupScheduler::scheduleProblem(const QUuid& jobID) const
{
    QMutexLocker locker(&m_stateLock);
    const auto it = m_problems.constFind(jobID);
    if (it == m_problems.constEnd())
        return std::nullopt;
    return *it;
}

QSet<QString> BackupScheduler::watchedRemoteNames() const
{
    QMutexLocker locker(&m_stateLock);
    return m_watchedRemoteNames;
}

void BackupScheduler::addWatchedRemoteNames(const QStringList& names)
{
    QMutexLocker locker(&m_stateLock);
    for (const QString& name : names)
        m_watchedRemoteNames.insert(name);
}

void BackupScheduler::setLastError(std::optional<QString> error)
{
    {
        QMutexLocker locker(&m_stateLock);
        if (m_lastError == error)
            return;
        m_lastError = std::move(error);
    }
    Q_EMIT lastErrorChanged();
}

void BackupScheduler::setProblem(const QUuid& jobID, std::optional<ScheduleProblem> problem)
{
    {
        QMutexLocker locker(&m_stateLock);
        const auto it = m_problems.constFind(jobID);
        if (!problem) {
            if (it == m_problems.constEnd())
                return;
            m_problems.remove(jobID);
        } else {
            if (it != m_problems.constEnd() && *it == *problem)
                return;
            m_problems.insert(jobID, *problem);
        }
    }
    Q_EMIT scheduleProblemsChanged();
}

void BackupScheduler::setRcloneLocator(std::function<std::optional<QString>()> locator)
{
    m_rcloneLocator = std::move(locator);
}

void BackupScheduler::setExecutableProvider(std::function<std::optional<QString>()> provider)
{
    m_executableProvider = std::move(provider);
}

void BackupScheduler::setCrontabReader(std::function<std::optional<QString>()> reader)
{
    m_crontabReader = std::move(reader);
}

std::optional<QString> BackupScheduler::currentExecutable() const
{
    return m_executableProvider ? m_executableProvider() : installedAppExecutable();
}

std::optional<QString> BackupScheduler::locateRclone() const
{
    if (m_rcloneLocator)
        return m_rcloneLocator();
    const auto located = YTDLPToolLocator::locate(QStringLiteral("rclone"));
    if (!located)
        return std::nullopt;
    return *located;
}

std::optional<QString> BackupScheduler::installedAppExecutable()
{
    return os::Paths::installedProgram();
}

std::optional<QString> BackupScheduler::installedAppExecutable(const QString& running, const QString& home,
                                                               const QString& installed)
{
    return os::Paths::installedProgram(running, home, installed);
}

std::expected<BackupScheduler::RunnerInputs, BackupScheduler::SchedulerError>
BackupScheduler::runnerInputs(const BackupJob& job)
{
    const auto rclone = locateRclone();
    if (!rclone)
        return std::unexpected(SchedulerError{SchedulerError::Kind::rcloneMissing, {}});
    const auto rules = BackupFilterBuilder::prepareRuleFiles(job);
    if (!rules)
        return std::unexpected(SchedulerError{SchedulerError::Kind::other, rules.error().message()});
    RunnerInputs inputs;
    inputs.rclonePath = *rclone;
    inputs.skipListPath = rules->skipListPath;
    inputs.filterPath = rules->filterPath;
    inputs.configPath = BackupCredentialStore::configFilePath();
    inputs.keyringService = BackupCredentialStore::passphraseService();
    inputs.keyringAccount = BackupCredentialStore::passphraseAccount;
    return inputs;
}

std::expected<QString, BackupScheduler::SchedulerError> BackupScheduler::writeRunnerScript(const BackupJob& job,
                                                                                         const TransferTuning& tuning)
{
    QMutexLocker locker(&m_operationLock);
    const auto inputs = runnerInputs(job);
    if (!inputs)
        return std::unexpected(inputs.error());
    const QString path = runnerScriptPath(job.id);
    if (const auto written = writeFile(runnerScript(job, tuning, *inputs), path, true); !written)
        return std::unexpected(SchedulerError{SchedulerError::Kind::writeFailed, written.error()});
    return path;
}

std::optional<QString> BackupScheduler::refreshRunnerScriptReporting(const BackupJob& job)
{
    QMutexLocker locker(&m_operationLock);
    if (!QFileInfo::exists(runnerScriptPath(job.id)))
        return std::nullopt;
    const auto written = writeRunnerScript(job, TransferTuning::forProvider(job.providerID));
    if (!written)
        return written.error().message();
    return std::nullopt;
}

BackupScheduler::CommandResult BackupScheduler::bootstrap(const QString& unitLabel)
{
    const CommandResult reload = m_systemctl({QStringLiteral("daemon-reload")});
    if (reload.status != 0)
        return reload;
    return m_systemctl({QStringLiteral("enable"), QStringLiteral("--now"), timerUnit(unitLabel)});
}

BackupScheduler::CommandResult BackupScheduler::print(const QString& unitLabel)
{
    return m_systemctl({QStringLiteral("is-active"), timerUnit(unitLabel)});
}

BackupScheduler::CommandResult BackupScheduler::list(const QString& unitLabel, const QString&)
{
    // launchd's "list" answers whether it still has the job: here, whether
    // the timer or the service is active, or enabled to start again.
    bool listed = false;
    QStringList outputs;
    for (const QString& unit : {timerUnit(unitLabel), serviceUnit(unitLabel)}) {
        const CommandResult shown = m_systemctl(
            {QStringLiteral("show"), QStringLiteral("--property=LoadState,ActiveState,UnitFileState"), unit});
        if (shown.status != 0)
            return shown;
        outputs.append(shown.output);
        for (const QString& line : shown.output.split(QLatin1Char('\n'))) {
            const QString value = line.section(QLatin1Char('='), 1).trimmed();
            if (line.startsWith(QLatin1String("ActiveState=")))
                listed |= value == QLatin1String("active") || value == QLatin1String("activating")
                          || value == QLatin1String("reloading") || value == QLatin1String("deactivating");
            else if (line.startsWith(QLatin1String("UnitFileState=")))
                listed |= value.startsWith(QLatin1String("enabled")) || value.startsWith(QLatin1String("linked"));
        }
    }
    return {listed ? 0 : 113, outputs.join(QLatin1Char('\n'))};
}

void BackupScheduler::bootoutForRemoval(const QString& unitLabel, const QString& timerPath)
{
    if (exists(timerPath))
        (void)m_systemctl({QStringLiteral("disable"), QStringLiteral("--now"), timerUnit(unitLabel)});
    (void)m_systemctl({QStringLiteral("stop"), serviceUnit(unitLabel)});
}

BackupScheduler::RemovalReport::Entry BackupScheduler::entryAfterUnload(const QString& unitLabel,
                                                                       const QString& servicePath,
                                                                       const QString& timerPath)
{
    RemovalReport::Entry entry;
    entry.label = unitLabel;
    const CommandResult listed = list(unitLabel, timerPath);
    entry.fileRemoved = !exists(servicePath) && !exists(timerPath);
    if (listed.status == 113) {
        entry.unloaded = true;
        if (!entry.fileRemoved)
            entry.problem = QStringLiteral("Its schedule file could not be deleted.");
    } else if (listed.status == 0) {
        entry.problem = QStringLiteral("systemd still lists it.");
    } else {
        entry.problem = QStringLiteral("Couldn't confirm with systemd")
                        + (listed.output.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + listed.output);
    }
    return entry;
}

std::expected<void, BackupScheduler::SchedulerError> BackupScheduler::loadUnits(const QUuid& jobID)
{
    const QString unitLabel = label(jobID);
    // Stopping only the timer replaces the schedule without ending a backup
    // that is running now.
    (void)m_systemctl({QStringLiteral("stop"), timerUnit(unitLabel)});
    (void)bootstrap(unitLabel);
    if (print(unitLabel).status == 0) {
        setProblem(jobID, std::nullopt);
        return {};
    }
    QThread::msleep(m_retryWaitMs);
    const CommandResult second = bootstrap(unitLabel);
    if (print(unitLabel).status == 0) {
        setProblem(jobID, std::nullopt);
        return {};
    }
    setProblem(jobID, ScheduleProblem::notActive(second.output));
    return std::unexpected(SchedulerError{SchedulerError::Kind::launchctlFailed, second.output});
}

bool BackupScheduler::install(const BackupJob& job, const BackupSchedule& schedule, const TransferTuning& tuning)
{
    QMutexLocker locker(&m_operationLock);
    return installLocked(job, schedule, tuning);
}

bool BackupScheduler::installLocked(const BackupJob& job, const BackupSchedule& schedule,
                                    const TransferTuning& tuning)
{
    setLastError(std::nullopt);
    const QString unitLabel = label(job.id);
    auto fail = [&](const SchedulerError& error) {
        const QString message = error.message();
        setLastError(message);
        // A timer still loaded runs the old schedule, while the card shows
        // the new one: that is a problem to show as well.
        if (print(unitLabel).status == 0)
            setProblem(job.id, ScheduleProblem::notChanged(message));
        else if (!scheduleProblem(job.id))
            setProblem(job.id, ScheduleProblem::notActive(message));
        return false;
    };

    const auto inputs = runnerInputs(job);
    if (!inputs)
        return fail(inputs.error());
    const QString script = runnerScript(job, tuning, *inputs);
    const auto executable = currentExecutable();
    const auto units = unitText(schedule, runnerScriptPath(job.id), logPath(), unitLabel, executable, job.id);
    if (!units)
        return fail({SchedulerError::Kind::writeFailed, QStringLiteral("The schedule's time is out of range.")});

    const QString servicePath = m_unitDirectory + QLatin1Char('/') + serviceUnit(unitLabel);
    const QString timerPath = m_unitDirectory + QLatin1Char('/') + timerUnit(unitLabel);
    for (const auto& [text, path, executableFile] :
         {std::tuple{script, runnerScriptPath(job.id), true}, std::tuple{units->service, servicePath, false},
          std::tuple{units->timer, timerPath, false}}) {
        if (const auto written = writeFile(text, path, executableFile); !written)
            return fail({SchedulerError::Kind::writeFailed, written.error()});
    }
    const QString logFolder = QFileInfo(logPath()).absolutePath();
    if (!QDir().mkpath(logFolder))
        return fail({SchedulerError::Kind::writeFailed,
                     QStringLiteral("Could not create the folder ") + logFolder + QLatin1Char('.')});

    // The single unit of older versions goes once the manager has let it go.
    const QString legacy = legacyLabel();
    const QString legacyService = m_unitDirectory + QLatin1Char('/') + serviceUnit(legacy);
    const QString legacyTimer = m_unitDirectory + QLatin1Char('/') + timerUnit(legacy);
    bootoutForRemoval(legacy, legacyTimer);
    if (list(legacy, legacyTimer).status == 113) {
        QFile::remove(legacyService);
        QFile::remove(legacyTimer);
    }

    if (const auto loaded = loadUnits(job.id); !loaded)
        return fail(loaded.error());
    return true;
}

bool BackupScheduler::reinstall(const BackupJob& job)
{
    if (!job.schedule)
        return false;
    return install(job, *job.schedule, TransferTuning::forProvider(job.providerID));
}

bool BackupScheduler::applySchedule(const BackupJob& job)
{
    if (job.schedule)
        return reinstall(job);
    QMutexLocker locker(&m_operationLock);
    if (!isInstalled(job.id))
        return true;
    const RemovalReport report = removeSchedule(job.id);
    if (report.leftovers().empty())
        return true;
    QStringList lines;
    for (const auto& entry : report.entries)
        lines << entry.summaryLine();
    const QString detail = lines.join(QLatin1Char(' '));
    setLastError(detail);
    setProblem(job.id, ScheduleProblem::notChanged(detail));
    return false;
}

bool BackupScheduler::isInstalled(const QUuid& jobID) const
{
    return exists(m_unitDirectory + QLatin1Char('/') + serviceUnit(label(jobID)))
           || exists(m_unitDirectory + QLatin1Char('/') + serviceUnit(legacyLabel()));
}

void BackupScheduler::refresh(const std::vector<BackupJob>& jobs, const RefreshInputs& given)
{
    QMutexLocker locker(&m_operationLock);
    RefreshInputs in = given;
    if (!in.isInstalled)
        in.isInstalled = [this](const QUuid& id) { return isInstalled(id); };
    if (!in.runIsLive)
        in.runIsLive = [](const QUuid& id) {
            // The lock's own rule: a pid that now belongs to another program,
            // or a lock without a readable owner older than six hours, is not
            // a running backup.
            const auto snap = BackupLockProbe::snapshot(runLockPath(id));
            return snap
                   && BackupLockProbe::ownerIsLive(*snap, QFileInfo(runnerScriptPath(id)).fileName());
        };
    if (!in.expectedScript)
        in.expectedScript = [this](const BackupJob& job) -> std::optional<std::pair<QString, TransferTuning>> {
            const auto inputs = runnerInputs(job);
            if (!inputs)
                return std::nullopt;
            const TransferTuning tuning = TransferTuning::forProvider(job.providerID);
            return std::pair{runnerScript(job, tuning, *inputs), tuning};
        };
    if (!in.scriptOnDisk)
        in.scriptOnDisk = [](const QUuid& id) { return readUtf8(runnerScriptPath(id)); };
    if (!in.unitOnDisk)
        in.unitOnDisk = [this](const QUuid& id) {
            return readUtf8(m_unitDirectory + QLatin1Char('/') + serviceUnit(label(id)));
        };
    if (!in.timerOnDisk)
        in.timerOnDisk = [this](const QUuid& id) {
            return readUtf8(m_unitDirectory + QLatin1Char('/') + timerUnit(label(id)));
        };
    if (!in.currentExecutable)
        in.currentExecutable = [this] { return currentExecutable(); };
    if (!in.isExecutable)
        in.isExecutable = [](const QString& path) {
            const QFileInfo info(path);
            return info.isFile() && info.isExecutable();
        };

    for (const BackupJob& job : jobs) {
        if (!job.schedule) {
            // A job whose schedule was taken away must not keep running on
            // the old one.
            if (in.isInstalled(job.id) && !in.runIsLive(job.id)
                && exists(m_unitDirectory + QLatin1Char('/') + serviceUnit(label(job.id))))
                (void)removeSchedule(job.id);
            setProblem(job.id, std::nullopt);
            continue;
        }
        if (!in.isInstalled(job.id)) {
            setProblem(job.id, std::nullopt);
            continue;
        }
        if (in.runIsLive(job.id))
            continue;
        const auto serviceText = in.unitOnDisk(job.id);
        const auto executable = in.currentExecutable();
        const StartedProgram started = startedProgram(serviceText, in.isExecutable);
        const bool appMoved =
            started.kind == StartedProgram::Kind::executable && !started.executableAccepted && !executable;
        const auto expected = in.expectedScript(job);
        if (!expected) {
            if (appMoved)
                setProblem(job.id, ScheduleProblem::appMoved(started.executable));
            continue;
        }
        const auto expectedUnits = BackupScheduler::unitText(*job.schedule, runnerScriptPath(job.id), logPath(),
                                                             label(job.id), executable, job.id);
        const bool stale = !expectedUnits || in.scriptOnDisk(job.id) != expected->first
                           || serviceText != expectedUnits->service || in.timerOnDisk(job.id) != expectedUnits->timer;
        const bool printed = print(label(job.id)).status == 0;
        if (appMoved)
            setProblem(job.id, ScheduleProblem::appMoved(started.executable));
        else if (printed && !stale)
            setProblem(job.id, std::nullopt);
        else
            (void)installLocked(job, *job.schedule, expected->second);
    }
}

BackupScheduler::RemovalReport BackupScheduler::removeSchedule(const QUuid& jobID, bool includeLegacy)
{
    QMutexLocker locker(&m_operationLock);
    setLastError(std::nullopt);
    QStringList labels = {label(jobID)};
    if (includeLegacy)
        labels.append(legacyLabel());
    RemovalReport report;
    bool deleted = false;
    for (const QString& unitLabel : labels) {
        const QString servicePath = m_unitDirectory + QLatin1Char('/') + serviceUnit(unitLabel);
        const QString timerPath = m_unitDirectory + QLatin1Char('/') + timerUnit(unitLabel);
        const bool present =
            exists(servicePath) || exists(timerPath) || list(unitLabel, timerPath).status == 0;
        bootoutForRemoval(unitLabel, timerPath);
        if (list(unitLabel, timerPath).status == 113) {
            deleted |= QFile::remove(servicePath);
            deleted |= QFile::remove(timerPath);
        }
        if (present)
            report.entries.push_back(entryAfterUnload(unitLabel, servicePath, timerPath));
    }
    // The manager forgets deleted units only when it reloads.
    if (deleted)
        (void)m_systemctl({QStringLiteral("daemon-reload")});
    if (report.leftovers().empty()) {
        QFile::remove(runnerScriptPath(jobID));
        setProblem(jobID, std::nullopt);
    }
    return report;
}

std::vector<ForeignScheduledJob> BackupScheduler::foreignJobs(const QString& usingRemote) const
{
    std::vector<ForeignScheduledJob> out;
    for (const ForeignScheduledJob& job : foreignJobs())
        if (job.remoteNames.contains(usingRemote))
            out.push_back(job);
    return out;
}

void BackupScheduler::reloadForeignJobsNow(const QStringList& remoteNames)
{
    QStringList names = remoteNames;
    for (const QString& watched : watchedRemoteNames())
        if (!names.contains(watched))
            names.append(watched);
    ForeignScheduledJob::ScanInputs inputs;
    inputs.unitDirectory = m_unitDirectory;
    inputs.remoteNames = names;
    inputs.configPath = BackupCredentialStore::configFilePath();
    inputs.ownLabelBase = legacyLabel();
    inputs.home = os::Paths::home();
    if (m_crontabReader) {
        inputs.crontab = m_crontabReader();
    } else if (const auto crontab = YTDLPToolLocator::locate(QStringLiteral("crontab"))) {
        // Read only: the crontab is shown, never changed.
        os::ChildSpec spec;
        spec.program = *crontab;
        spec.arguments = {QStringLiteral("-l")};
        spec.deliverLines = false;
        spec.timeLimitMs = 10'000;
        const auto result = os::ChildProcess::run(spec);
        if (result.succeeded())
            inputs.crontab = QString::fromUtf8(result.standardOutput);
    }
    auto found = ForeignScheduledJob::scan(inputs);
    {
        QMutexLocker locker(&m_stateLock);
        if (m_foreignJobs == found)
            return;
        m_foreignJobs = std::move(found);
    }
    Q_EMIT foreignJobsChanged();
}

BackupScheduler::RemovalReport BackupScheduler::removeForeignJobs(const std::vector<ForeignScheduledJob>& jobs)
{
    QMutexLocker locker(&m_operationLock);
    RemovalReport report;
    const QString folder = QDir::cleanPath(QFileInfo(m_unitDirectory).absoluteFilePath());
    bool deleted = false;
    for (const ForeignScheduledJob& job : jobs) {
        RemovalReport::Entry leftAlone{job.label, false, false, std::nullopt};
        if (job.fromCrontab) {
            leftAlone.problem = QStringLiteral("It is a line of your crontab, which this app never edits, so it was "
                                               "left alone. Remove it with crontab -e.");
            report.entries.push_back(leftAlone);
            continue;
        }
        const QString file = QDir::cleanPath(QFileInfo(job.unitPath).absoluteFilePath());
        const QString rest = file.startsWith(folder + QLatin1Char('/')) ? file.mid(folder.size() + 1) : QString();
        if (rest.isEmpty() || rest.contains(QLatin1Char('/')) || !rest.endsWith(QLatin1String(".service"))) {
            leftAlone.problem =
                QStringLiteral("Its file is outside the systemd user units folder, so it was left alone.");
            report.entries.push_back(leftAlone);
            continue;
        }
        const QString unitLabel = rest.chopped(8);
        const QString timerPath = folder + QLatin1Char('/') + timerUnit(unitLabel);
        // The timer that starts it goes with it.
        QStringList disable = {QStringLiteral("disable"), QStringLiteral("--now"), serviceUnit(unitLabel)};
        if (exists(timerPath))
            disable.append(timerUnit(unitLabel));
        CommandResult bootout = m_systemctl(disable);
        if (bootout.status != 0 && list(unitLabel, timerPath).status == 0)
            bootout = m_systemctl({QStringLiteral("stop"), serviceUnit(unitLabel), timerUnit(unitLabel)});
        const CommandResult listed = list(unitLabel, timerPath);
        if (listed.status == 113) {
            deleted |= QFile::remove(file);
            deleted |= QFile::remove(timerPath);
            report.entries.push_back(entryAfterUnload(job.label, file, timerPath));
        } else if (listed.status == 0) {
            leftAlone.problem = QStringLiteral("systemd refused to unload it")
                                + (bootout.output.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + bootout.output);
            report.entries.push_back(leftAlone);
        } else {
            leftAlone.problem = QStringLiteral("Couldn't confirm with systemd whether it is still running")
                                + (listed.output.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + listed.output);
            report.entries.push_back(leftAlone);
        }
    }
    if (deleted)
        (void)m_systemctl({QStringLiteral("daemon-reload")});
    QStringList removed;
    for (const auto& entry : report.entries)
        if (entry.unloaded && entry.fileRemoved)
            removed.append(entry.label);
    if (!removed.isEmpty()) {
        {
            QMutexLocker stateLocker(&m_stateLock);
            std::erase_if(m_foreignJobs,
                          [&](const ForeignScheduledJob& job) { return removed.contains(job.label); });
        }
        Q_EMIT foreignJobsChanged();
    }
    return report;
}

QFuture<void> BackupScheduler::refreshInBackground(const std::vector<BackupJob>& jobs)
{
    return QtConcurrent::run([this, jobs] { refresh(jobs); });
}

QFuture<bool> BackupScheduler::installInBackground(const BackupJob& job)
{
    return QtConcurrent::run([this, job] { return reinstall(job); });
}

QFuture<bool> BackupScheduler::applyScheduleInBackground(const BackupJob& job)
{
    return QtConcurrent::run([this, job] { return applySchedule(job); });
}

QFuture<std::optional<QString>> BackupScheduler::refreshRunnerScriptInBackground(const BackupJob& job)
{
    return QtConcurrent::run([this, job] { return refreshRunnerScriptReporting(job); });
}

QFuture<BackupScheduler::RemovalReport> BackupScheduler::removeScheduleInBackground(const QUuid& jobID,
                                                                                   bool includeLegacy)
{
    return QtConcurrent::run([this, jobID, includeLegacy] { return removeSchedule(jobID, includeLegacy); });
}

QFuture<BackupScheduler::RemovalReport>
BackupScheduler::removeForeignJobsInBackground(const std::vector<ForeignScheduledJob>& jobs)
{
    return QtConcurrent::run([this, jobs] { return removeForeignJobs(jobs); });
}

QFuture<void> BackupScheduler::reloadForeignJobs(const QStringList& remoteNames)
{
    return QtConcurrent::run([this, remoteNames] { reloadForeignJobsNow(remoteNames); });
}
