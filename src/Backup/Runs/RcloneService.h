#pragma once
#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/BackupProgress.h"
#include "Backup/Runs/BackupRunPreparation.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "OS/ChildProcess.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

class QTimer;

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BackupConnectionStore;
class BackupJobStore;
struct BackupProvider;
namespace os {
class HttpClient;
} // namespace os

// The application's driver of rclone: account connections, the remote list,
// and in-app backup runs (one at a time, the rest queued) with live progress,
// a watchdog and pruning of old versions afterwards. Lives on the GUI thread;
// every rclone child runs through os::ChildProcess and everything that may
// block (keyring, mount look-ups, rule files) is done on a worker thread.
//
// Credentials never reach rclone's argument list: new remotes are created
// through a short-lived `rclone rcd` bound to 127.0.0.1 whose access
// credentials come from the environment, and the values travel in the
// request body.
//
// One class, one file per part: RcloneService.cpp (set-up, texts, the runner
// of short commands, output readers), RcloneConnections.cpp, RcloneRuns.cpp
// and RcloneRetention.cpp.
class RcloneService : public QObject {
    Q_OBJECT
public:
    struct ConnectionState {
        enum class Kind { idle, waitingForBrowser, connected, failed };
        Kind kind = Kind::idle;
        QString remoteName; // connected
        QString message;    // failed
        bool operator==(const ConnectionState&) const = default;
    };

    struct RunState {
        enum class Kind { idle, running, finished, failed };
        Kind kind = Kind::idle;
        int filesTransferred = 0; // finished
        QString message;          // failed
        bool operator==(const RunState&) const = default;
    };

    struct ServiceError {
        enum class Kind { commandFailed, rcloneMissing, noToken, other };
        Kind kind = Kind::commandFailed;
        QString text; // commandFailed: rclone's words; other: the whole message
        bool operator==(const ServiceError&) const = default;
        QString message() const;

        static ServiceError commandFailed(QString text) { return {Kind::commandFailed, std::move(text)}; }
        static ServiceError rcloneMissing() { return {Kind::rcloneMissing, {}}; }
        static ServiceError noToken() { return {Kind::noToken, {}}; }
        static ServiceError other(QString message) { return {Kind::other, std::move(message)}; }
    };

    // The answer to a start request. Refusals found while the run is being
    // got ready (off the GUI thread) arrive later through startRefused().
    enum class StartResult { started, queued, alreadyActive, refused };
    struct StartAnswer {
        StartResult result = StartResult::started;
        QString message; // refused
    };

    // rclone's location and the environment it runs with.
    struct Tool {
        QString program;
        os::ProcessEnvironment environment;
    };

    // What the service asks of the rest of the application; tests and the
    // scheduler replace them. Every member has a working default.
    struct Hooks {
        // Locates rclone and builds its environment. Runs on a worker thread.
        std::function<std::expected<Tool, ServiceError>()> tool;
        // Gets a run ready off the GUI thread (source guard, rule files,
        // rclone, keyring).
        std::function<QFuture<PreparedRun>(const BackupJob&)> prepare;
        // Rewrites one job's runner script (after its drive was learnt).
        std::function<void(const BackupJob&)> refreshRunnerScript;
        // Rewrites outdated runner scripts of every job, off the GUI thread;
        // the run waits for it before it shares the lock with them.
        std::function<QFuture<void>(const std::vector<BackupJob>&)> refreshAllRunners;
        // Tells the user (title, body).
        std::function<void(const QString&, const QString&)> notify;
        // The drive's UUID of a source on a mounted drive (worker thread).
        std::function<std::optional<QString>(const QString&)> sourceVolumeUUID;
    };
    static Hooks defaultHooks();

    RcloneService(BackupJobStore& jobs, BackupConnectionStore& connections, QObject* parent = nullptr);
    ~RcloneService() override;
    // The one instance of the application, over the shared stores.
    static RcloneService& shared();

    void setHooks(Hooks hooks);
    Hooks& hooks() { return m_hooks; }
    // 4 hours unless a test shortens it.
    void setWatchdogMs(qint64 ms) { m_watchdogMs = ms; }
    // How long stop waits after terminate before it kills rclone.
    void setKillGraceMs(int ms) { m_killGraceMs = ms; }
    // The pause between two attempts of a run (30 s unless a test shortens
    // it), and how often the source is checked while rclone runs.
    void setAttemptWaitMs(int ms) { m_attemptWaitMs = ms; }
    void setSourceCheckMs(int ms) { m_sourceCheckMs = ms; }

    ConnectionState state() const { return m_state; }
    RunState runState() const { return m_runState; }
    const BackupProgress& progress() const { return m_progress; }
    std::optional<QUuid> runningJobID() const { return m_runningJobID; }
    const QList<QUuid>& queuedJobIDs() const { return m_queuedJobIDs; }
    const QStringList& warnings() const { return m_warnings; }
    std::optional<QDateTime> lastActivityAt() const { return m_lastActivityAt; }
    // A run occupies the service: being got ready, running, pruning, or
    // still ending after cancelAll().
    bool isBusy() const { return m_phase != Phase::idle; }
    bool isStopping() const { return m_stopping; }
    // The job being got ready or run, also while runningJobID() is unset.
    std::optional<QUuid> activeJobID() const { return m_activeJob ? std::optional(m_activeJob->id) : std::nullopt; }

    // ---- Connections ----
    // Runs one rclone command to its end; `done` gets standard output, a line
    // feed and standard error, or the error. Nothing is called once
    // `context` is gone.
    using TextResult = std::expected<QString, ServiceError>;
    void run(const QString& program, const QStringList& arguments, const os::ProcessEnvironment& environment,
             QObject* context, std::function<void(TextResult)> done);

    // Connects an access-key or server account; reports through state().
    void connect(const BackupProvider& provider, const QMap<QString, QString>& credentials);
    // Connects a sign-in account through rclone's browser authorisation. It
    // is stopped after signInTimeLimitMs (rclone keeps its local callback
    // port while it waits), or by cancelConnect.
    void connectInBrowser(const BackupProvider& provider, const std::optional<QString>& accountLabel);
    // Stops a browser sign-in that is waiting; the state goes back to idle.
    void cancelConnect();
    bool isSigningIn() const { return !m_signIn.isNull(); }
    void setSignInTimeLimitMs(int ms) { m_signInTimeLimitMs = ms; }
    static constexpr int signInTimeLimitMs = 5 * 60 * 1000;
    static QString signInTimedOutMessage();
    // The account's e-mail address, or nothing.
    void accountEmail(const QString& remoteName, QObject* context,
                      std::function<void(std::optional<QString>)> done);
    // Nothing on success, else the sentence to show.
    void unlink(const QString& remoteName, QObject* context, std::function<void(std::optional<QString>)> done);
    // The configured remotes; empty on any failure. `ok` says whether the
    // listing really worked (an empty list from a missing rclone must never
    // be taken as "no remotes").
    void listRemotes(QObject* context, std::function<void(QStringList remotes, bool ok)> done);
    // Lists the remotes and, only when that worked, drops saved connections
    // whose remote is gone.
    // `done` (optional) says whether the list was checked.
    void pruneConnections(QObject* context = nullptr, std::function<void(bool pruned)> done = {});

    // Whether this rclone can encrypt its configuration file (asked once per program).
    bool configEncryptionKnown(const QString& rclone) const { return m_encryptionSupport.contains(rclone); }

    // ---- Runs ----
    StartAnswer startOrQueue(const BackupJob& job);
    void dequeue(const QUuid& jobID);
    // Empties the queue and stops the running backup. Its run still ends
    // (outcome, lock release) before anything else can start.
    void cancelAll();

    // ---- Retention ----
    // Removes expired version folders of a job after a good run, logging
    // each removal or failure; `done` when all were tried.
    // A job whose remote is a folder on this computer has it rooted at "/".
    void pruneVersions(const BackupJob& job, const QString& rclone, const os::ProcessEnvironment& environment,
                       std::function<void()> done, bool localDestination = false);
    // Appends "<UTC time>: <text>" to the backup log.
    static void appendLogLine(const QString& text);

    // ---- Readers of rclone output ----
    // The token of `rclone authorize` output.
    static std::expected<QString, ServiceError> authorizeToken(const QString& output);
    // The lsjson output up to its last "]" (with the line feed after it).
    static std::optional<QString> lsjsonPart(const QString& output);
    // The most frequent owner address in lsjson output, lower-cased.
    static std::optional<QString> ownerEmail(const QString& lsjsonOutput);
    // Sorted key order, backend options laid over the values entered.
    static QMap<QString, QString> connectOptions(const BackupProvider& provider,
                                                 const QMap<QString, QString>& credentials);
    static QString busyMessage(const QString& jobName, std::optional<qint64> pid);
    static QString watchdogMessage();
    static QString stoppedMessage();
    static QString ruleFilesMessage(const QString& detail);
    static QString configNoticeText();

Q_SIGNALS:
    void stateChanged();
    void runStateChanged();
    void progressChanged();
    void runningJobIDChanged();
    void queuedJobIDsChanged();
    void warningsChanged();
    void lastActivityAtChanged();
    void busyChanged();
    // A start accepted as `started` was refused while it was being got ready.
    void startRefused(const QUuid& jobID, const QString& message);
    // An outcome was recorded for a job (a run ended, or the queue refused it).
    void runEnded(const QUuid& jobID);
    // Once per computer: this rclone cannot encrypt its configuration file.
    void configNotice(const QString& message);

private:
    enum class Phase { idle, preparing, running, ending };

    void withTool(QObject* context, std::function<void(std::expected<Tool, ServiceError>)> done);
    void setState(ConnectionState state);
    void setRunState(RunState state);
    void setProgress(const BackupProgress& progress);
    void setRunningJobID(std::optional<QUuid> id);
    void setQueue(QList<QUuid> queue);
    void setPhase(Phase phase);

    // Connections
    void createRemote(const Tool& tool, const QString& name, const QString& backend,
                      const QMap<QString, QString>& parameters, bool obscure, QObject* context,
                      std::function<void(std::expected<void, ServiceError>)> done);
    void ensureConfigEncrypted(const Tool& tool, QObject* context,
                               std::function<void(std::expected<void, ServiceError>)> done);
    void finishConnect(const Tool& tool, const BackupProvider& provider, const QString& label,
                       const QMap<QString, QString>& parameters, bool obscure);

    // Runs
    void startRun(const BackupJob& job, bool fromQueue);
    void prepared(const PreparedRun& run, bool fromQueue);
    void launchPrepared(const PreparedRun& run, bool fromQueue);
    void refuseStart(const BackupJob& job, const QString& message, bool fromQueue);
    void abandonStopped();
    std::optional<QString> lockBusy(const BackupJob& job) const;
    std::optional<QString> launchRun(const BackupJob& job);
    void ensureRunnerLockProtocol(const BackupJob& job, std::function<void()> then);
    void performRun(const PreparedRun& prepared);
    void startAttempt();
    void checkSourceWhileRunning();
    // Asks off the GUI thread whether the source is still the one the run
    // started with; `done` on the GUI thread.
    void checkSource(bool checkEntries, std::function<void(bool there)> done);
    void attemptFinished(const os::ChildResult& result);
    void runFinished(const os::ChildResult& result);
    void runEndedWell();
    void runFailed(const QString& message, bool notify);
    void recordSourceVolume(const BackupJob& job, std::function<void()> done);
    void finishRun();
    void startNextQueued();
    void sizeCopiedFiles();
    void attemptSized(const os::ChildResult& result);
    void whenCopiedFilesSized(std::function<void()> next);
    void refuseQueued(const BackupJob& job, const QString& message);

    BackupJobStore& m_jobs;
    BackupConnectionStore& m_connections;
    Hooks m_hooks;
    qint64 m_watchdogMs = 4LL * 3600 * 1000;
    int m_killGraceMs = 10000;

    ConnectionState m_state;
    QPointer<os::ChildProcess> m_signIn;
    bool m_signInCancelled = false;
    int m_signInGeneration = 0;
    int m_signInTimeLimitMs = signInTimeLimitMs;
    RunState m_runState;
    BackupProgress m_progress;
    std::optional<QUuid> m_runningJobID;
    QList<QUuid> m_queuedJobIDs;
    QStringList m_warnings;
    std::optional<QDateTime> m_lastActivityAt;

    Phase m_phase = Phase::idle;
    bool m_stopping = false;
    std::optional<BackupJob> m_activeJob;
    std::optional<PreparedRun> m_prepared;
    QDateTime m_runStartedAt;
    std::unique_ptr<os::ChildProcess> m_runningProcess;
    bool m_watchdogFired = false;
    // Attempts: rclone makes one per start; the next follows a pause and a
    // check of the source.
    int m_attemptWaitMs = RcloneArgumentBuilder::attemptWaitSeconds * 1000;
    int m_sourceCheckMs = 2000;
    int m_attempt = 0;
    QString m_runStamp;
    bool m_attemptRetryable = false;
    bool m_sourceGone = false;
    bool m_sourceCheckRunning = false;
    QTimer* m_sourceTimer = nullptr;
    QTimer* m_attemptTimer = nullptr;
    std::function<void()> m_afterPause;
    // The destination ran out of room: rclone is stopped before it retries.
    bool m_destinationFull = false;
    // What the run's rclone left out that its status may not tell.
    RcloneLeftOut m_leftOut;
    // What the run sent: the files rclone says it copied whole, over all
    // attempts, sized off the GUI thread a batch at a time.
    int m_sentFiles = 0;
    qint64 m_sentBytes = 0;
    QStringList m_unsizedFiles;
    int m_sizingBatches = 0;
    std::function<void()> m_afterSizing;
    std::optional<QString> m_heldLock;
    QHash<QString, bool> m_encryptionSupport;
    os::HttpClient* m_network = nullptr;
};
