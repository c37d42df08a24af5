#pragma once
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupSchedule.h"
#include "Backup/Runs/ForeignScheduledJob.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

struct BackupJob;
class BackupJobStore;

// Keeps one scheduled unit pair per scheduled backup job in step with the job
// list: writes each job's runner script and units, has the user's service
// manager load them and confirms it, repairs units that no longer match their
// job, reports schedules that will not run, removes units, and keeps the list
// of other scheduled rclone jobs found in the user's units.
//
// The static part says where scheduled backups keep their files and what a
// job's units say: <label>.service runs the job and <label>.timer starts it
// on the schedule. Every location is computed on each call from the XDG
// folders and never created there.
//
// The operations block (they run systemctl and may wait 1.5 s before a
// retry): call them from a worker thread, never the GUI thread. The
// *InBackground helpers do that with QtConcurrent. State is guarded, and its
// change signals reach receivers on the GUI thread queued.
//
// Its parts: BackupSchedulerFiles.cpp (locations and unit texts),
// BackupScheduler.cpp (state, install, refresh), BackupSchedulerRemoval.cpp
// (removing units, ours and other ones) and BackupLauncher.cpp (the
// scheduled-run launcher).
class BackupScheduler : public QObject {
    Q_OBJECT
public:
    // How the service manager is asked. launchd's verbs map onto it so:
    //   bootout <label>      → stop <label>.timer on (re)install, or
    //                          disable --now <label>.timer + stop <label>.service
    //                          on removal (a running backup is stopped too)
    //   bootstrap <file>     → daemon-reload, then enable --now <label>.timer
    //   print <label>        → is-active <label>.timer (0: loaded and waiting)
    //   list <label>, 113    → show <label>.timer: neither active nor enabled
    //                          (or unknown) counts as "not loaded"; active or
    //                          enabled as still listed; a failed show is
    //                          "could not confirm"
    // The runner gets the arguments after "--user".
    struct CommandResult {
        int status = 0;
        QString output;
        bool operator==(const CommandResult&) const = default;
    };
    using SystemctlRunner = std::function<CommandResult(const QStringList&)>;

    struct SchedulerError {
        enum class Kind { writeFailed, launchctlFailed, rcloneMissing, other };
        Kind kind = Kind::other;
        QString detail;
        bool operator==(const SchedulerError&) const = default;
        QString message() const;
    };

    // The result of removing units, ours or other ones.
    struct RemovalReport {
        struct Entry {
            QString label;
            bool unloaded = false;
            bool fileRemoved = false;
            std::optional<QString> problem;
            bool operator==(const Entry&) const = default;
            bool isComplete() const { return unloaded && fileRemoved && !problem; }
            QString summaryLine() const;
        };
        std::vector<Entry> entries;
        std::optional<QString> connectionNote;
        QStringList leftInPlace;
        bool operator==(const RemovalReport&) const = default;
        QStringList summary() const;
        std::vector<Entry> leftovers() const;
        bool isEmpty() const { return entries.empty() && !connectionNote && leftInPlace.isEmpty(); }
    };

    // The facts refresh works from; each unset field takes its standard value.
    struct RefreshInputs {
        std::function<bool(const QUuid&)> isInstalled;
        std::function<bool(const QUuid&)> runIsLive;
        std::function<std::optional<std::pair<QString, TransferTuning>>(const BackupJob&)> expectedScript;
        std::function<std::optional<QString>(const QUuid&)> scriptOnDisk;
        std::function<std::optional<QString>(const QUuid&)> unitOnDisk;  // the service unit's text
        std::function<std::optional<QString>(const QUuid&)> timerOnDisk; // the timer unit's text
        std::function<std::optional<QString>()> currentExecutable;
        std::function<bool(const QString&)> isExecutable;
    };

    // The standard instance: the real systemctl and the user's unit folder.
    static BackupScheduler& shared();
    explicit BackupScheduler(SystemctlRunner systemctl = standardSystemctl(),
                             QString unitDirectory = BackupScheduler::unitDirectory(), QObject* parent = nullptr);
    ~BackupScheduler() override;

    // Published state; safe to read from any thread.
    std::optional<QString> lastError() const;
    std::vector<ForeignScheduledJob> foreignJobs() const;
    QHash<QUuid, ScheduleProblem> scheduleProblems() const;
    std::optional<ScheduleProblem> scheduleProblem(const QUuid& jobID) const;
    QSet<QString> watchedRemoteNames() const;
    void addWatchedRemoteNames(const QStringList& names);
    QString launchAgentsDirectory() const { return m_unitDirectory; }

    // Blocking operations (worker threads).
    // Writes the runner and units and has them loaded; failures land in
    // lastError() and scheduleProblems(), and give false.
    bool install(const BackupJob& job, const BackupSchedule& schedule, const TransferTuning& tuning);
    // A job without a schedule: false, nothing done.
    bool reinstall(const BackupJob& job);
    // Installs a scheduled job, removes the units of one without a schedule
    // (a job replaced without its schedule must not keep running). True when
    // the result is what the job asks for.
    bool applySchedule(const BackupJob& job);
    std::expected<QString, SchedulerError> writeRunnerScript(const BackupJob& job, const TransferTuning& tuning);
    // Rewrites the runner when the job has one; what went wrong, if anything.
    std::optional<QString> refreshRunnerScriptReporting(const BackupJob& job);
    void refreshRunnerScript(const BackupJob& job) { (void)refreshRunnerScriptReporting(job); }
    void refresh(const std::vector<BackupJob>& jobs, const RefreshInputs& inputs = {});
    RemovalReport removeSchedule(const QUuid& jobID, bool includeLegacy = false);
    // The job's service unit or the legacy one exists.
    bool isInstalled(const QUuid& jobID) const;
    // The foreign jobs whose remote names include `remote` exactly, in order.
    std::vector<ForeignScheduledJob> foreignJobs(const QString& usingRemote) const;
    // Scans (blocking) and publishes foreignJobs.
    void reloadForeignJobsNow(const QStringList& remoteNames);
    RemovalReport removeForeignJobs(const std::vector<ForeignScheduledJob>& jobs);

    // The same, run on the thread pool. Results come back through the
    // future (hand it to os::whenFinished) and the change signals.
    QFuture<void> refreshInBackground(const std::vector<BackupJob>& jobs);
    QFuture<bool> installInBackground(const BackupJob& job);
    QFuture<bool> applyScheduleInBackground(const BackupJob& job);
    QFuture<std::optional<QString>> refreshRunnerScriptInBackground(const BackupJob& job);
    QFuture<RemovalReport> removeScheduleInBackground(const QUuid& jobID, bool includeLegacy = false);
    QFuture<RemovalReport> removeForeignJobsInBackground(const std::vector<ForeignScheduledJob>& jobs);
    QFuture<void> reloadForeignJobs(const QStringList& remoteNames);

    // Deleting a job from the window: its run lock is taken (a running job
    // is never deleted), its schedule removed, then the job leaves the store
    // with its rule files and outcome record, and the lock is let go. The
    // chain belongs to the scheduler, not to the page that asked: a page
    // closed meanwhile leaves no lock held. `done` is called only while
    // `context` is there.
    struct JobDeletion {
        enum class Kind { deleted, running, scheduleLeft };
        Kind kind = Kind::deleted;
        std::optional<qint64> holder; // running: the process holding the lock
        RemovalReport report;
        bool listSaved = false;       // deleted: the job list was written
    };
    void deleteJob(const BackupJob& job, BackupJobStore& store, QObject* context,
                   std::function<void(const JobDeletion&)> done);

    // The installed executable that units may start: this program when it is
    // the installed copy (the build prefix's bin/corvane or ~/.local/bin),
    // else the installed copy when it exists, else none (units then run the
    // runner with bash). A copy started from a build folder is never used.
    static std::optional<QString> installedAppExecutable();
    static std::optional<QString> installedAppExecutable(const QString& running, const QString& home,
                                                         const QString& installed);
    static SystemctlRunner standardSystemctl();
    // Tests: how rclone is found, and which executable units name.
    void setRcloneLocator(std::function<std::optional<QString>()> locator);
    void setExecutableProvider(std::function<std::optional<QString>()> provider);
    // Tests: the pause before the second load attempt (1.5 s).
    void setRetryWaitMs(int ms) { m_retryWaitMs = ms; }
    // Tests: crontab text instead of `crontab -l`.
    void setCrontabReader(std::function<std::optional<QString>()> reader);

Q_SIGNALS:
    void lastErrorChanged();
    void foreignJobsChanged();
    void scheduleProblemsChanged();

public:
    static QString supportDirectory();
    static QString runnerScriptPath(const QUuid& jobID);
    static QString outcomePath(const QUuid& jobID);
    static QString statsPath(const QUuid& jobID);
    static QString accessNoticePath(const QUuid& jobID);
    static QString logPath();
    static QString unitDirectory();
    // "<bundle id>.backup.<id in lower case>"
    static QString label(const QUuid& jobID);
    static QString servicePath(const QUuid& jobID);
    static QString timerPath(const QUuid& jobID);
    // The single agent of older versions: only ever removed.
    static QString legacyLabel();
    static QString legacyServicePath();
    static QString legacyTimerPath();
    // The job's run lock in the user's lock folder; the identifier
    // keeps its upper-case form here.
    static QString runLockPath(const QUuid& jobID);
    // The job's run lock while its owner is running, by the lock's one
    // liveness rule; nothing when the lock is free or its owner is gone.
    static std::optional<BackupLockProbe::Snapshot> liveRunLock(const QUuid& jobID);

    // What a runner script is generated from besides the job and its tuning.
    // The three durations are the script's run ceiling, the age after which a
    // lock without a readable owner is stale, and the least time between two
    // notices about a source that cannot be read; parameters so tests can
    // shorten them. The optional places default to the job's own files, the
    // installed executable and the folders where drives are mounted.
    struct RunnerInputs {
        QString rclonePath;
        QString skipListPath;
        std::optional<QString> filterPath;
        QString configPath;
        QString keyringService;
        QString keyringAccount;
        int ceilingSeconds = 4 * 3600;
        int staleAfterSeconds = 6 * 3600;
        int noticeAfterSeconds = 12 * 3600;
        std::optional<QString> outcomePath;
        // The folder of the run lock; by default found when the script runs,
        // by the user-id rule of os::Paths::locks().
        std::optional<QString> lockFolder;
        std::optional<QString> appExecutable;
        std::optional<QStringList> volumesDirectories;
        // This user's session bus socket; by default found from the user id
        // when the script runs (/run/user/<uid>/bus).
        std::optional<QString> userBusPath;
        // Bash's loadable builtins (the bash-builtins package); by default
        // /usr/lib/bash.
        std::optional<QString> loadablesFolder;
    };
    // The job's runner script (bash); never fails.
    static QString runnerScript(const BackupJob& job, const TransferTuning& tuning, const RunnerInputs& inputs);

    // What the agent starts: the installed executable with
    // "--backup-run-scheduled" and the job, or bash with the runner script.
    static QStringList programArguments(const QString& script, const std::optional<QString>& executable,
                                        const std::optional<QUuid>& jobID);

    struct UnitFiles {
        QString service;
        QString timer;
        bool operator==(const UnitFiles&) const = default;
    };
    // Both unit texts; nothing when the schedule cannot be written as a
    // calendar expression (a value out of range).
    static std::optional<UnitFiles> unitText(const BackupSchedule& schedule, const QString& runnerPath,
                                             const QString& logPath, const QString& label,
                                             const std::optional<QString>& executable,
                                             const std::optional<QUuid>& jobID);
    static std::optional<UnitFiles> unitText(const QUuid& jobID, const BackupSchedule& schedule,
                                             const std::optional<QString>& executable);

    // What a service unit starts, read back from its text.
    struct StartedProgram {
        enum class Kind { undetermined, directRunner, executable };
        Kind kind = Kind::undetermined;
        QString executable;
        bool executableAccepted = false;
        bool operator==(const StartedProgram&) const = default;
    };
    static StartedProgram startedProgram(const std::optional<QString>& serviceText,
                                           const std::function<bool(const QString&)>& executableTest);
    // The arguments of the unit's ExecStart= line, unescaped; empty when none.
    static QStringList execStartArguments(const QString& serviceText);

    // Makes the folders and writes the text atomically (0755 when executable).
    static std::expected<void, QString> writeFile(const QString& text, const QString& path, bool executable);

    // The scheduled-run launcher: runs the job's runner script with the
    // shell, forwards TERM, INT and HUP to it and returns its status (128 plus
    // the signal when a signal ended it). A missing script is reported on
    // standard error and in a failed outcome record, and gives 1.
    static int runScheduledJob(const QUuid& jobID, const std::optional<QString>& script = std::nullopt,
                               const std::optional<QString>& outcome = std::nullopt,
                               const QString& shell = QStringLiteral("/bin/bash"));
    static int spawnRunner(const QString& program, const QStringList& arguments);
    static void reportMissingRunner(const QUuid& jobID, const QString& outcomePath);
    // The shared backup log gains rclone's statistics line every second of
    // every scheduled run. Past `limit` bytes its content moves to
    // <log>.1 (replacing the older one) and the log is emptied in place, so a
    // run appending to it goes on at its new start. True when it was cut.
    static bool capLog(const QString& path, qint64 limit = logLimitBytes);
    static constexpr qint64 logLimitBytes = 8 * 1024 * 1024;
    // For tests: called when capLog has found the log too long, before it
    // takes the lock, where another launcher may cap it meanwhile.
    static inline std::function<void()> capLogFoundLong;

    // One value for a unit file: "%" doubled; for ExecStart also quoted with
    // "\", "\"" and "$" escaped and control characters written as escapes.
    static QString unitQuoted(const QString& value);

    // What a runner for this job is built from: rclone located and the rule
    // files prepared (written) as an install would.
    std::expected<RunnerInputs, SchedulerError> runnerInputs(const BackupJob& job);

private:
    static QString timerUnit(const QString& unitLabel);
    static QString serviceUnit(const QString& unitLabel);
    // A unit file, or a link in its place, even one that leads nowhere.
    static bool unitFileExists(const QString& path);

    bool installLocked(const BackupJob& job, const BackupSchedule& schedule, const TransferTuning& tuning);
    std::expected<void, SchedulerError> loadUnits(const QUuid& jobID);
    CommandResult bootstrap(const QString& label);
    CommandResult print(const QString& label);
    // 113 when the manager no longer has the unit, 0 while it does, else the
    // command's status.
    CommandResult list(const QString& label, const QString& timerPath);
    void bootoutForRemoval(const QString& label, const QString& timerPath);
    RemovalReport::Entry entryAfterUnload(const QString& label, const QString& servicePath, const QString& timerPath);
    void setLastError(std::optional<QString> error);
    void setProblem(const QUuid& jobID, std::optional<ScheduleProblem> problem);
    std::optional<QString> currentExecutable() const;
    std::optional<QString> locateRclone() const;

    SystemctlRunner m_systemctl;
    QString m_unitDirectory;
    int m_retryWaitMs = 1500;
    std::function<std::optional<QString>()> m_rcloneLocator;
    std::function<std::optional<QString>()> m_executableProvider;
    std::function<std::optional<QString>()> m_crontabReader;

    mutable QMutex m_stateLock; // guards the fields below
    std::optional<QString> m_lastError;
    std::vector<ForeignScheduledJob> m_foreignJobs;
    QHash<QUuid, ScheduleProblem> m_problems;
    QSet<QString> m_watchedRemoteNames;

    // One blocking operation at a time (install is also part of refresh).
    QRecursiveMutex m_operationLock;
};
