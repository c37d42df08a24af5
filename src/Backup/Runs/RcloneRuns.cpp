#include "Backup/Runs/RcloneService.h"

#include "Backup/Model/BackupEncryption.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/RcloneServiceSupport.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "Backup/Runs/VersionStamp.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>

#include <unistd.h>

// In-app runs: one at a time, the rest queued; each is got ready off the GUI
// thread, takes the job's run lock shared with the runner scripts, runs
// rclone under a watchdog and records its outcome.

RcloneService::StartAnswer RcloneService::startOrQueue(const BackupJob& job)
{
    if (!isBusy()) {
        startRun(job, false);
        return {StartResult::started, {}};
    }
    const bool isActive = !m_stopping && m_activeJob && m_activeJob->id == job.id;
    if (isActive || m_queuedJobIDs.contains(job.id))
        return {StartResult::alreadyActive, {}};
    QList<QUuid> queue = m_queuedJobIDs;
    queue << job.id;
    setQueue(queue);
    return {StartResult::queued, {}};
}

void RcloneService::dequeue(const QUuid& jobID)
{
    QList<QUuid> queue = m_queuedJobIDs;
    queue.removeAll(jobID);
    setQueue(queue);
}

void RcloneService::cancelAll()
{
    setQueue({});
    if (isBusy()) {
        // The stopped run still ends (outcome, lock release) before another
        // may take the service's single run slots.
        m_stopping = true;
        if (m_runningProcess)
            m_runningProcess->cancel();
        // Between two attempts: the run ends now, not after the pause.
        if (m_attemptTimer && m_attemptTimer->isActive()) {
            m_attemptTimer->stop();
            if (auto next = std::exchange(m_afterPause, {}))
                next();
        }
    }
    setRunState({});
    setRunningJobID(std::nullopt);
}

void RcloneService::startRun(const BackupJob& job, bool fromQueue)
{
    m_activeJob = job;
    setPhase(Phase::preparing);
    os::whenFinished(this, m_hooks.prepare(job),
                     [this, fromQueue](PreparedRun run) { prepared(run, fromQueue); });
}

void RcloneService::prepared(const PreparedRun& run, bool fromQueue)
{
    const BackupJob job = *m_activeJob;
    if (m_stopping)
        return abandonStopped();
    if (!run.ruleFiles) {
        if (auto guard = run.sourceVerdict.message(job.sourcePath))
            return refuseStart(job, *guard, fromQueue);
        if (run.ruleFilesError) {
            if (run.ruleFilesError->kind == BackupFilterBuilder::Error::Kind::noIncludedPaths)
                return refuseStart(job, run.ruleFilesError->message(), fromQueue);
            return refuseStart(job, ruleFilesMessage(run.ruleFilesError->message()), fromQueue);
        }
        return refuseStart(job, run.failure.value_or(BackupRunPreparation::timedOutMessage()), fromQueue);
    }
    if (auto busy = lockBusy(job))
        return refuseStart(job, *busy, fromQueue);
    ensureRunnerLockProtocol(job, [this, run, fromQueue] { launchPrepared(run, fromQueue); });
}

void RcloneService::launchPrepared(const PreparedRun& run, bool fromQueue)
{
    const BackupJob job = *m_activeJob;
    if (m_stopping)
        return abandonStopped();
    if (auto refusal = launchRun(job))
        return refuseStart(job, *refusal, fromQueue);
    m_prepared = run;
    if (run.timedOut || run.failure) {
        runFailed(run.rcloneMissing ? ServiceError::rcloneMissing().message()
                                    : run.failure.value_or(BackupRunPreparation::timedOutMessage()),
                  true);
        return;
    }
    performRun(run);
}

void RcloneService::refuseStart(const BackupJob& job, const QString& message, bool fromQueue)
{
    m_activeJob.reset();
    setPhase(Phase::idle);
    if (fromQueue)
        refuseQueued(job, message);
    else
        Q_EMIT startRefused(job.id, message);
    startNextQueued();
}

// A run stopped by cancelAll() before it took the lock: nothing to record.
void RcloneService::abandonStopped()
{
    m_activeJob.reset();
    m_stopping = false;
    setPhase(Phase::idle);
    startNextQueued();
}

std::optional<QString> RcloneService::lockBusy(const BackupJob& job) const
{
    if (const auto live = BackupScheduler::liveRunLock(job.id))
        return busyMessage(job.name, live->pid());
    return std::nullopt;
}

std::optional<QString> RcloneService::launchRun(const BackupJob& job)
{
    const QString lock = BackupScheduler::runLockPath(job.id);
    const QString runnerName = QFileInfo(BackupScheduler::runnerScriptPath(job.id)).fileName();
    const auto acquired = BackupLockProbe::acquire(lock, runnerName);
    if (!acquired.acquired)
        return busyMessage(job.name, acquired.holder);
    m_heldLock = lock;
    setProgress({});
    m_sentFiles = 0;
    m_sentBytes = 0;
    m_unsizedFiles.clear();
    if (!m_warnings.isEmpty()) {
        m_warnings.clear();
        Q_EMIT warningsChanged();
    }
    setRunState({RunState::Kind::running, 0, {}});
    setRunningJobID(job.id);
    m_lastActivityAt = QDateTime::currentDateTimeUtc();
    Q_EMIT lastActivityAtChanged();
    m_runStartedAt = QDateTime::currentDateTimeUtc();
    setPhase(Phase::running);
    return std::nullopt;
}

void RcloneService::ensureRunnerLockProtocol(const BackupJob& job, std::function<void()> then)
{
    QFile script(BackupScheduler::runnerScriptPath(job.id));
    if (!script.open(QIODevice::ReadOnly))
        return then();
    const QString text = RcloneServiceSupport::strictUtf8(script.readAll());
    if (text.contains(QLatin1String("LOCK_PROTOCOL=2")))
        return then();
    // Outdated runners learn the shared lock before this run takes it.
    os::whenFinished(this, m_hooks.refreshAllRunners(m_jobs.jobs()), std::move(then));
}

void RcloneService::performRun(const PreparedRun& prepared)
{
    m_runStamp = VersionStamp::format(QDateTime::currentDateTime());
    m_attempt = 1;
    m_sourceGone = false;
    m_watchdogFired = false;
    m_destinationFull = false;
    if (!m_sourceTimer) {
        m_sourceTimer = new QTimer(this);
        QObject::connect(m_sourceTimer, &QTimer::timeout, this, [this] { checkSourceWhileRunning(); });
        m_attemptTimer = new QTimer(this);
        m_attemptTimer->setSingleShot(true);
        QObject::connect(m_attemptTimer, &QTimer::timeout, this, [this] {
            if (auto next = std::exchange(m_afterPause, {}))
                next();
        });
    }
    (void)prepared;
    // Right before rclone lists the source: the drive may have gone since
    // the run was got ready.
    checkSource(false, [this](bool there) {
        if (m_stopping) {
            runFailed(stoppedMessage(), false);
            return;
        }
        if (!there) {
            m_sourceGone = true;
            runFailed(ScheduledRunOutcome::sourceDisconnectedReason(BackupText::trimBlanks(m_activeJob->sourcePath)),
                      true);
            return;
        }
        startAttempt();
    });
}

// One attempt: rclone makes no retries of its own, which would list the
// source again whatever it had become (a drive pulled mid-run leaves an
// empty mount point, and a sync from it moves the whole backup into its
// versions).
void RcloneService::startAttempt()
{
    const BackupJob& job = *m_activeJob;
    const PreparedRun& prepared = *m_prepared;
    const auto arguments = RcloneArgumentBuilder::syncArguments(
        job, prepared.ruleFiles->skipListPath, prepared.ruleFiles->filterPath, m_runStamp,
        TransferTuning::forProvider(job.providerID));
    if (!arguments) {
        runFailed(arguments.error().message(), false);
        return;
    }
    os::ChildSpec spec;
    spec.program = prepared.rclonePath;
    spec.arguments = prepared.localDestination ? RcloneArgumentBuilder::rootedLocally(*arguments, job) : *arguments;
    if (prepared.destinationIgnoresCase)
        spec.arguments << RcloneArgumentBuilder::destinationIgnoresCaseFlag();
    spec.environment = prepared.environment;
    spec.mergeChannels = true;
    spec.outputBound = 64 * 1024;
    spec.workingFolder = QStringLiteral("/");
    // The watchdog: terminate, then kill when rclone ignores it. Its time
    // covers every attempt and the pauses between them.
    const qint64 spent = m_runStartedAt.isValid() ? m_runStartedAt.msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    spec.timeLimitMs = int(std::clamp<qint64>(m_watchdogMs - spent, 1, std::numeric_limits<int>::max()));
    spec.stopSequence = os::ChildSpec::terminateThenKill(m_killGraceMs);
    m_attemptRetryable = false;
    // The folder as rclone is given it, so its lines name it the same way.
    m_leftOut = RcloneLeftOut(BackupText::trimBlanks(job.sourcePath));
    m_runningProcess = std::make_unique<os::ChildProcess>();
    QObject::connect(m_runningProcess.get(), &os::ChildProcess::lineReceived, this,
                     [this](const QString& line, os::ChildProcess::Channel) {
                         const BackupProgress next = m_progress.applyingLine(line);
                         if (next.movedFrom(m_progress)) {
                             m_lastActivityAt = QDateTime::currentDateTimeUtc();
                             Q_EMIT lastActivityAtChanged();
                         }
                         setProgress(next);
                         if (const auto warning = rcloneWarning(line); warning && m_warnings.size() < 20) {
                             m_warnings << *warning;
                             Q_EMIT warningsChanged();
                         }
                         m_leftOut.take(line);
                         if (auto copied = rcloneCopiedFile(line)) {
                             ++m_sentFiles;
                             m_unsizedFiles << *copied;
                             if (m_unsizedFiles.size() >= 256)
                                 sizeCopiedFiles();
                         }
                         // rclone's statistics say whether another attempt may pass.
                         if (line.contains(QLatin1String("\"stats\":")))
                             m_attemptRetryable = line.contains(QLatin1String("\"retryError\":true"))
                                                  && !line.contains(QLatin1String("\"fatalError\":true"));
                         // A full destination fails every attempt alike, and
                         // each retry would file the files it could not write
                         // as earlier versions; nor can a retry read what the
                         // first attempt could not. rclone makes one attempt
                         // and ends by itself, with its last statistics (what
                         // it did send), and no other follows.
                         if (!m_destinationFull && rcloneDestinationFull(line))
                             m_destinationFull = true;
                     });
    QObject::connect(m_runningProcess.get(), &os::ChildProcess::finished, this,
                     [this](const os::ChildResult& result) { attemptFinished(result); });
    m_runningProcess->start(spec);
    const qint64 pid = m_runningProcess->processID();
    if (pid > 0 && m_heldLock) {
        const auto snapshot = BackupLockProbe::snapshot(*m_heldLock);
        if (snapshot && snapshot->pid() == qint64(::getpid()))
            BackupLockProbe::writeOwner(*m_heldLock, pid);
    }
    m_sourceTimer->start(m_sourceCheckMs);
}

void RcloneService::checkSource(bool checkEntries, std::function<void(bool there)> done)
{
    const auto identity = m_prepared ? m_prepared->sourceIdentity : std::nullopt;
    if (!identity) {
        done(true);
        return;
    }
    const QString source = BackupText::trimBlanks(m_activeJob->sourcePath);
    os::whenFinished(this, QtConcurrent::run([identity, source, checkEntries] {
                         return BackupSourceGuard::stillThere(*identity, source, checkEntries);
                     }),
                     std::move(done));
}

// While rclone runs: a source that went away stops it before it can take
// the empty mount point for the source.
void RcloneService::checkSourceWhileRunning()
{
    const bool pausing = m_attemptTimer && m_attemptTimer->isActive();
    if (m_sourceCheckRunning || (!m_runningProcess && !pausing))
        return;
    m_sourceCheckRunning = true;
    checkSource(false, [this](bool there) {
        m_sourceCheckRunning = false;
        if (there || m_sourceGone)
            return;
        if (m_runningProcess) {
            m_sourceGone = true;
            m_runningProcess->cancel();
        } else if (m_attemptTimer->isActive()) {
            // Between two attempts: the run ends now, not after the pause.
            m_attemptTimer->stop();
            m_afterPause = {};
            m_sourceTimer->stop();
            m_sourceGone = true;
            runFailed(ScheduledRunOutcome::sourceDisconnectedReason(BackupText::trimBlanks(m_activeJob->sourcePath)),
                      true);
        }
    });
}

void RcloneService::sizeCopiedFiles()
{
    if (m_unsizedFiles.isEmpty())
        return;
    ++m_sizingBatches;
    os::whenFinished(this,
                     QtConcurrent::run([source = BackupText::trimBlanks(m_activeJob->sourcePath),
                                        files = std::exchange(m_unsizedFiles, {})] {
                         return rcloneCopiedBytes(source, files);
                     }),
                     [this](qint64 bytes) {
                         m_sentBytes += bytes;
                         if (--m_sizingBatches == 0) {
                             if (auto next = std::exchange(m_afterSizing, {}))
                                 next();
                         }
                     });
}

void RcloneService::whenCopiedFilesSized(std::function<void()> next)
{
    sizeCopiedFiles();
    if (m_sizingBatches == 0)
        next();
    else
        m_afterSizing = std::move(next);
}

void RcloneService::attemptFinished(const os::ChildResult& result)
{
    m_sourceTimer->stop();
    // Not deleted inside its own signal.
    if (m_runningProcess)
        m_runningProcess.release()->deleteLater();
    // The outcome tells what the attempt sent: its files are sized first.
    whenCopiedFilesSized([this, result] { attemptSized(result); });
}

void RcloneService::attemptSized(const os::ChildResult& result)
{
    if (m_sourceGone) {
        runFailed(ScheduledRunOutcome::sourceDisconnectedReason(BackupText::trimBlanks(m_activeJob->sourcePath)),
                  true);
        return;
    }
    if (result.succeeded() || !result.started || result.timedOut || m_stopping) {
        runFinished(result);
        return;
    }
    // A failed attempt: the source may have gone away under it.
    checkSource(false, [this, result](bool there) {
        if (!there) {
            m_sourceGone = true;
            runFailed(ScheduledRunOutcome::sourceDisconnectedReason(BackupText::trimBlanks(m_activeJob->sourcePath)),
                      true);
            return;
        }
        const qint64 spent = m_runStartedAt.msecsTo(QDateTime::currentDateTimeUtc());
        const bool another = m_attemptRetryable && !m_stopping && !m_destinationFull && !m_leftOut.retryCannotPass()
                             && m_attempt < RcloneArgumentBuilder::attempts && spent + m_attemptWaitMs < m_watchdogMs;
        if (!another) {
            runFinished(result);
            return;
        }
        appendLogLine(QStringLiteral("attempt %1 of %2 failed \u2014 trying again in %3s.")
                          .arg(m_attempt)
                          .arg(RcloneArgumentBuilder::attempts)
                          .arg(m_attemptWaitMs / 1000));
        // The source is watched through the pause too.
        m_sourceTimer->start(m_sourceCheckMs);
        m_afterPause = [this, result] {
            m_sourceTimer->stop();
            if (m_stopping) {
                runFinished(result);
                return;
            }
            // Checked again right before the attempt, empty included.
            checkSource(true, [this, result](bool there) {
                if (m_stopping) {
                    runFinished(result);
                    return;
                }
                if (!there) {
                    m_sourceGone = true;
                    runFailed(ScheduledRunOutcome::sourceDisconnectedReason(
                                  BackupText::trimBlanks(m_activeJob->sourcePath)),
                              true);
                    return;
                }
                ++m_attempt;
                startAttempt();
            });
        };
        m_attemptTimer->start(m_attemptWaitMs);
    });
}

void RcloneService::runFinished(const os::ChildResult& result)
{
    if (!result.started) {
        runFailed(result.startError, true);
        return;
    }
    if (result.timedOut) {
        m_watchdogFired = true;
        runFailed(watchdogMessage(), true);
        return;
    }
    // Only a clean exit of its own counts as a finished sync: a run ended by
    // a signal (or by cancel) has not copied everything, and pruning after
    // it would remove versions a later run still needs.
    const auto twins = m_leftOut.caseTwinsReason();
    if (result.succeeded()) {
        // rclone ends well after leaving out one of two names that differ
        // only in capitals: a file was not backed up, so the run is not
        // told as a success (and prunes nothing).
        if (twins) {
            runFailed(*twins, true);
            return;
        }
        runEndedWell();
        return;
    }
    if (m_destinationFull) {
        runFailed(ScheduledRunOutcome::destinationFullReason(), true);
        return;
    }
    QString message = m_warnings.isEmpty() ? stoppedMessage() : m_warnings.constLast();
    // Items it could not read and names the destination refused, when they
    // were all that failed: told in sentences, not as rclone's last line.
    if (!m_leftOut.otherErrors()) {
        QStringList reasons;
        for (const auto& reason : {m_leftOut.unreadableReason(), m_leftOut.refusedNamesReason()}) {
            if (reason)
                reasons << *reason;
        }
        if (!reasons.isEmpty())
            message = reasons.join(QLatin1Char(' '));
    }
    if (twins)
        message += QLatin1Char(' ') + *twins;
    runFailed(message, true);
}

void RcloneService::runEndedWell()
{
    const BackupJob job = *m_activeJob;
    setRunState({RunState::Kind::finished, m_sentFiles, {}});
    BackupOutcome outcome;
    outcome.date = QDateTime::currentDateTimeUtc();
    outcome.filesTransferred = m_sentFiles;
    outcome.bytesTransferred = m_sentBytes;
    outcome.duration = std::max<double>(0, m_runStartedAt.msecsTo(outcome.date) / 1000.0);
    outcome.succeeded = true;
    outcome.countsRecorded = true;
    m_jobs.recordOutcome(outcome, job.id);
    Q_EMIT runEnded(job.id);
    setPhase(Phase::ending);
    recordSourceVolume(job, [this, job] {
        const PreparedRun prepared = *m_prepared;
        pruneVersions(
            job, prepared.rclonePath, prepared.environment,
            [this] {
                finishRun();
                startNextQueued();
            },
            prepared.localDestination);
    });
}

void RcloneService::runFailed(const QString& message, bool notify)
{
    const QUuid id = m_activeJob->id;
    setRunState({RunState::Kind::failed, 0, message});
    BackupOutcome outcome;
    outcome.date = QDateTime::currentDateTimeUtc();
    outcome.filesTransferred = m_sentFiles;
    outcome.bytesTransferred = m_sentBytes;
    outcome.duration = m_runStartedAt.isValid() ? std::max<double>(0, m_runStartedAt.msecsTo(outcome.date) / 1000.0)
                                                : 0;
    outcome.succeeded = false;
    outcome.message = message;
    outcome.countsRecorded = true;
    m_jobs.recordOutcome(outcome, id);
    if (notify)
        m_hooks.notify(QStringLiteral("Backup"), message);
    Q_EMIT runEnded(id);
    finishRun();
    startNextQueued();
}

void RcloneService::recordSourceVolume(const BackupJob& job, std::function<void()> done)
{
    if (job.sourceVolumeID) {
        done();
        return;
    }
    auto lookup = m_hooks.sourceVolumeUUID;
    const QString source = job.sourcePath;
    os::whenFinished(
        this, QtConcurrent::run([lookup, source] { return lookup(source); }),
        [this, job, done](std::optional<QString> uuid) {
            if (uuid && !uuid->isEmpty()) {
                auto stored = m_jobs.job(job.id);
                if (stored && stored->sourcePath == job.sourcePath && !stored->sourceVolumeID) {
                    stored->sourceVolumeID = uuid->toUpper();
                    if (m_jobs.save(*stored))
                        m_hooks.refreshRunnerScript(*stored);
                }
            }
            done();
        });
}

void RcloneService::finishRun()
{
    if (m_sourceTimer) {
        m_sourceTimer->stop();
        m_attemptTimer->stop();
    }
    m_afterPause = {};
    if (m_heldLock)
        BackupLockProbe::release(*m_heldLock);
    m_heldLock.reset();
    setRunningJobID(std::nullopt);
    if (m_runState.kind == RunState::Kind::running)
        setRunState({});
    m_activeJob.reset();
    m_prepared.reset();
    m_stopping = false;
    setPhase(Phase::idle);
}

void RcloneService::startNextQueued()
{
    while (!m_queuedJobIDs.isEmpty() && !isBusy()) {
        QList<QUuid> queue = m_queuedJobIDs;
        const QUuid id = queue.takeFirst();
        setQueue(queue);
        const auto job = m_jobs.job(id);
        if (!job)
            continue;
        startRun(*job, true);
        return;
    }
}

void RcloneService::refuseQueued(const BackupJob& job, const QString& message)
{
    BackupOutcome outcome;
    outcome.date = QDateTime::currentDateTimeUtc();
    outcome.succeeded = false;
    outcome.message = message;
    m_jobs.recordOutcome(outcome, job.id);
    m_hooks.notify(QStringLiteral("Backup"), message);
    Q_EMIT runEnded(job.id);
}
