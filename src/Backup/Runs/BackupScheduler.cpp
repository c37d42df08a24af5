/*
 * Keeps a runner script, a systemd service and a timer on disk for a scheduled job and has systemd
 * load them. installLocked() is the central path: it builds the texts, writes the files, clears
 * away the legacy unit and hands over to loadUnits(); refresh() builds the same texts and compares
 * them with the disk to decide whether that is needed. m_operationLock is held across a whole
 * operation and is taken again by nested calls on the same thread, so it has to be recursive.
 * m_stateLock covers just short accesses to the published state, so the getters do not wait for
 * systemctl. The InBackground methods run the blocking work on worker threads.
 */
#include "Backup/Runs/BackupScheduler.h"

#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/BackupSchedule.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "OS/Paths.h"
#include "OS/UserUnits.h"
#include "Tools/YTDLPToolLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <tuple>

// The scheduler instance: its published state, writing runners and units,
// having them loaded, and refreshing them against the job list. Removal of
// units is in BackupSchedulerRemoval.cpp, locations and unit texts in
// BackupSchedulerFiles.cpp.

namespace {

// An unreadable file gives nothing, an empty one an empty string. refresh() relies on this: a
// missing file compares unequal to any expected text and so counts as stale.
std::optional<QString> schedulerReadUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

} // namespace

QString BackupScheduler::SchedulerError::message() const
{
    switch (kind) {
    case Kind::writeFailed: return QStringLiteral("Couldn't save the schedule. ") + detail;
    case Kind::launchctlFailed:
        // systemctl can fail without printing a word, so an empty detail gets a general sentence
        // in place of a blank message.
        return detail.isEmpty() ? QStringLiteral("systemd refused to install the schedule.") : detail;
    case Kind::rcloneMissing: return QStringLiteral("The backup engine isn't installed. Open Settings → Tools first.");
    case Kind::other: return detail;
    }
    return detail;
}

BackupScheduler& BackupScheduler::shared()
{
    // Created once, on first use, and never deleted, so background tasks that hold the pointer can
    // still use it while the program shuts down.
    static BackupScheduler* instance = [] {
        auto* scheduler = new BackupScheduler();
        // The first call may come from a worker thread. Without the move the object would belong
        // to that thread, and queued calls to it would depend on an event loop the worker may not
        // have. The move has to happen here, as a QObject can be pushed only from the thread it
        // lives in.
        if (QCoreApplication::instance() && scheduler->thread() != QCoreApplication::instance()->thread())
            scheduler->moveToThread(QCoreApplication::instance()->thread());
        return scheduler;
    }();
    return *instance;
}

// The command runner and the unit folder are passed in, so the whole install path can run against
// a fake systemctl and a temporary folder.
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
    // Returns a copy made under the lock, so the caller can walk it while a worker replaces the
    // list. The other getters do the same.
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
    // Adds to the names already watched and does not replace them; the set drops duplicates.
    for (const QString& name : names)
        m_watchedRemoteNames.insert(name);
}

void BackupScheduler::setLastError(std::optional<QString> error)
{
    {
        QMutexLocker locker(&m_stateLock);
        // An unchanged error sends no signal, so clearing it at the start of an install is silent
        // when there was none.
        if (m_lastError == error)
            return;
        m_lastError = std::move(error);
    }
    // Sent after the inner block has released m_stateLock. A directly connected slot that calls
    // lastError() would otherwise wait for a lock its own thread holds.
    Q_EMIT lastErrorChanged();
}

// An empty problem removes the job's entry. The signal goes out only when the map really changed,
// so a refresh that finds the same state again causes no redraw, and as in setLastError() it is
// sent without the lock.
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

// No lock guards this function or the two set below, so they have to be in place before background
// work starts to call them.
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
    // A provider that is set has the last word, even when it returns nothing; there is no fallback
    // to the installed program then. locateRclone() treats its locator the same way.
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
    // Looked up before the rule files are prepared, so a missing rclone ends the call before that
    // work is done.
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
    // The runner is given the keyring service and account names under which the passphrase is
    // filed, not the passphrase itself.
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
    // The last argument asks for an executable file; the unit files are written with false.
    if (const auto written = writeFile(runnerScript(job, tuning, *inputs), path, true); !written)
        return std::unexpected(SchedulerError{SchedulerError::Kind::writeFailed, written.error()});
    return path;
}

// Renews a runner that already exists and never creates one, so a job without a schedule gets no
// stray script. An empty result therefore means either that it was written or that there was
// nothing to renew; a text is the error to show.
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
    // systemd keeps unit files in memory, so without the reload it would enable the old text. If
    // the reload fails, its result is returned and the timer is not touched.
    const CommandResult reload = m_systemctl({QStringLiteral("daemon-reload")});
    if (reload.status != 0)
        return reload;
    // "enable" makes the timer come back in later sessions, and "--now" starts it in this one too.
    return m_systemctl({QStringLiteral("enable"), QStringLiteral("--now"), timerUnit(unitLabel)});
}

BackupScheduler::CommandResult BackupScheduler::print(const QString& unitLabel)
{
    return m_systemctl({QStringLiteral("is-active"), timerUnit(unitLabel)});
}

// Status 0 means systemd still holds the timer or the service, 113 that it holds neither. Any
// other status is a failed query, which tells nothing about the units, and so installLocked()
// deletes the legacy files on 113 alone.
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
            // Takes what follows the first equals sign: "UnitFileState=enabled" gives "enabled".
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


// Expects the new files to be on disk already. What counts is whether the timer is active
// afterwards, not the status of the commands, which is why the first results are dropped. One
// failed try is followed by a wait and a second one, whose output becomes the reported detail. The
// wait blocks the calling thread.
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
    // Cleared for each install, so lastError() speaks of the latest one, while the problem map
    // keeps a state per job.
    setLastError(std::nullopt);
    const QString unitLabel = label(job.id);
    // Common exit for the steps that can fail. The message always becomes the last error; the kind
    // of problem depends on whether the timer is still active. A problem already on record is kept
    // when it is not, so the one loadUnits() has just set is not overwritten.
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
    // Script and unit texts are complete before the first one is written, so a missing rclone or a
    // time out of range leaves the installed runner and units as they were.
    const QString script = runnerScript(job, tuning, *inputs);
    const auto executable = currentExecutable();
    const auto units = unitText(schedule, runnerScriptPath(job.id), logPath(), unitLabel, executable, job.id);
    if (!units)
        return fail({SchedulerError::Kind::writeFailed, QStringLiteral("The schedule's time is out of range.")});

    const QString servicePath = m_unitDirectory + QLatin1Char('/') + serviceUnit(unitLabel);
    const QString timerPath = m_unitDirectory + QLatin1Char('/') + timerUnit(unitLabel);
    // Written in this order, stopping at the first failure with no rollback: if the timer file
    // fails, the new script and service stay. The old timer has not been stopped yet at this
    // point, so it goes on running and the failure is reported as notChanged.
    for (const auto& [text, path, executableFile] :
         {std::tuple{script, runnerScriptPath(job.id), true}, std::tuple{units->service, servicePath, false},
          std::tuple{units->timer, timerPath, false}}) {
        if (const auto written = writeFile(text, path, executableFile); !written)
            return fail({SchedulerError::Kind::writeFailed, written.error()});
    }
    const QString logFolder = QFileInfo(logPath()).absolutePath();
    // mkpath() also succeeds when the folder is already there, so repeated installs pass.
    if (!QDir().mkpath(logFolder))
        return fail({SchedulerError::Kind::writeFailed,
                     QStringLiteral("Could not create the folder ") + logFolder + QLatin1Char('.')});

    // The single unit of older versions goes once the manager has let it go.
    const QString legacy = legacyLabel();
    const QString legacyService = m_unitDirectory + QLatin1Char('/') + serviceUnit(legacy);
    const QString legacyTimer = m_unitDirectory + QLatin1Char('/') + timerUnit(legacy);
    // Done before loadUnits(), whose daemon-reload then also makes systemd forget the deleted
    // legacy files.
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
    // False here means there was no schedule to install, and neither the last error nor the
    // problem is set.
    if (!job.schedule)
        return false;
    return install(job, *job.schedule, TransferTuning::forProvider(job.providerID));
}

bool BackupScheduler::applySchedule(const BackupJob& job)
{
    // With a schedule this is a plain reinstall; without one the units are taken away. True means
    // the system now matches the job, which includes the case that nothing was installed to begin
    // with.
    if (job.schedule)
        return reinstall(job);
    QMutexLocker locker(&m_operationLock);
    if (!isInstalled(job.id))
        return true;
    const RemovalReport report = removeSchedule(job.id);
    // Leftovers mean that parts of the old schedule could not be removed and may still start the
    // backup, so the job is marked notChanged. The detail lists every entry of the report, not
    // just the leftovers.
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

// The legacy unit counts for any job, so while it exists refresh() goes on to give scheduled jobs
// units of their own. Only the file is looked at; whether systemd has loaded it is for print() to
// say.
bool BackupScheduler::isInstalled(const QUuid& jobID) const
{
    return unitFileExists(m_unitDirectory + QLatin1Char('/') + serviceUnit(label(jobID)))
           || unitFileExists(m_unitDirectory + QLatin1Char('/') + serviceUnit(legacyLabel()));
}

void BackupScheduler::refresh(const std::vector<BackupJob>& jobs, const RefreshInputs& given)
{
    QMutexLocker locker(&m_operationLock);
    // Worked on as a copy, so the gaps can be filled with the real lookups while hooks the caller
    // did set stay in force.
    RefreshInputs in = given;
    if (!in.isInstalled)
        in.isInstalled = [this](const QUuid& id) { return isInstalled(id); };
    if (!in.runIsLive)
        in.runIsLive = [](const QUuid& id) { return liveRunLock(id).has_value(); };
    if (!in.expectedScript)
        in.expectedScript = [this](const BackupJob& job) -> std::optional<std::pair<QString, TransferTuning>> {
            const auto inputs = runnerInputs(job);
            if (!inputs)
                return std::nullopt;
            const TransferTuning tuning = TransferTuning::forProvider(job.providerID);
            return std::pair{runnerScript(job, tuning, *inputs), tuning};
        };
    if (!in.scriptOnDisk)
        in.scriptOnDisk = [](const QUuid& id) { return schedulerReadUtf8(runnerScriptPath(id)); };
    if (!in.unitOnDisk)
        in.unitOnDisk = [this](const QUuid& id) {
            return schedulerReadUtf8(m_unitDirectory + QLatin1Char('/') + serviceUnit(label(id)));
        };
    if (!in.timerOnDisk)
        in.timerOnDisk = [this](const QUuid& id) {
            return schedulerReadUtf8(m_unitDirectory + QLatin1Char('/') + timerUnit(label(id)));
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
                && unitFileExists(m_unitDirectory + QLatin1Char('/') + serviceUnit(label(job.id))))
                (void)removeSchedule(job.id);
            setProblem(job.id, std::nullopt);
            continue;
        }
        if (!in.isInstalled(job.id)) {
            setProblem(job.id, std::nullopt);
            continue;
        }
        // A running backup is left alone, its recorded problem included, because a reinstall would
        // rewrite the runner script it was started from. A later refresh picks the job up.
        if (in.runIsLive(job.id))
            continue;
        const auto serviceText = in.unitOnDisk(job.id);
        const auto executable = in.currentExecutable();
        const StartedProgram started = startedProgram(serviceText, in.isExecutable);
        // Three things must hold: the service names an executable, that one can no longer be run,
        // and no current one is found to replace it. If a new location is known, the service text
        // differs and the normal reinstall repairs the path.
        const bool appMoved =
            started.kind == StartedProgram::Kind::executable && !started.executableAccepted && !executable;
        const auto expected = in.expectedScript(job);
        // Without the expected script, for example when rclone is missing, there is nothing to
        // compare with. The installed files are left as they are, and an earlier problem stays
        // unless the app has moved.
        if (!expected) {
            if (appMoved)
                setProblem(job.id, ScheduleProblem::appMoved(started.executable));
            continue;
        }
        const auto expectedUnits = BackupScheduler::unitText(*job.schedule, runnerScriptPath(job.id), logPath(),
                                                             label(job.id), executable, job.id);
        // One difference in the three files is enough, and a missing file differs too. Units that
        // cannot be built also count as stale: installLocked() then fails on them and records the
        // reason for the user.
        const bool stale = !expectedUnits || in.scriptOnDisk(job.id) != expected->first
                           || serviceText != expectedUnits->service || in.timerOnDisk(job.id) != expectedUnits->timer;
        const bool printed = print(label(job.id)).status == 0;
        // Checked first, since a reinstall without an executable could not bring the app back.
        // After that, only a timer that is active and up to date clears the problem; an inactive
        // timer is reinstalled even if its files match.
        if (appMoved)
            setProblem(job.id, ScheduleProblem::appMoved(started.executable));
        else if (printed && !stale)
            setProblem(job.id, std::nullopt);
        else
            (void)installLocked(job, *job.schedule, expected->second);
    }
}


QFuture<void> BackupScheduler::refreshInBackground(const std::vector<BackupJob>& jobs)
{
    // The job list is copied into the task, so the caller may change its own while the refresh
    // runs. Tasks started close together wait for each other on m_operationLock.
    return QtConcurrent::run([this, jobs] { refresh(jobs); });
}

// Uses the schedule stored in the job and finishes with false if it has none;
// applyScheduleInBackground() is the one that also handles a schedule taken away.
QFuture<bool> BackupScheduler::installInBackground(const BackupJob& job)
{
    return QtConcurrent::run([this, job] { return reinstall(job); });
}

QFuture<bool> BackupScheduler::applyScheduleInBackground(const BackupJob& job)
{
    return QtConcurrent::run([this, job] { return applySchedule(job); });
}

// Finishes with the error text, or with nothing when the script was renewed or did not exist.
QFuture<std::optional<QString>> BackupScheduler::refreshRunnerScriptInBackground(const BackupJob& job)
{
    return QtConcurrent::run([this, job] { return refreshRunnerScriptReporting(job); });
}

// The report is the future's result, so the caller has to look at its leftovers; a finished future
// alone does not mean that everything is gone.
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
