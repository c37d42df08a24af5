/*
 * Finds out per job whether its source folder can be read, in two stages: a time-limited test that
 * the folder is there, then the probe. A running check is kept in m_inFlight as a future that
 * later callers share, and its result goes to m_states, to the signal and to that future. The
 * batch form chains single checks, each started when the one before has finished. The hashes have
 * no lock, so calls belong on one thread.
 */
#include "Backup/Sources/BackupAccessMonitor.h"

#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupOutcome.h"
#include "Backup/Sources/BackupSourceIO.h"

#include <QFileInfo>
#include <QPromise>

QString BackupAccessState::label() const
{
    switch (kind) {
    case Kind::unknown:
        break;
    case Kind::checking:
        return QStringLiteral("Disk access: checking… if the system asks, choose Allow");
    case Kind::allowed:
        return QStringLiteral("Disk access: allowed");
    case Kind::needsOK:
        return QStringLiteral("Disk access: needs your OK");
    case Kind::unavailable:
        return QStringLiteral("Disk access: not checked — ") + detail;
    }
    return QStringLiteral("Disk access: not checked yet");
}

BackupAccessMonitor::BackupAccessMonitor(Probe probe, QObject* parent)
    : QObject(parent), m_probe(std::move(probe))
{
}

BackupAccessMonitor& BackupAccessMonitor::shared()
{
    // Created on first use and never deleted, so it is not torn down with the other statics at
    // exit.
    static BackupAccessMonitor* const instance = new BackupAccessMonitor();
    return *instance;
}

BackupAccessMonitor::Probe BackupAccessMonitor::defaultProbe()
{
    return [](const QString& sourcePath) {
        return BackupAccessProbe::probe(sourcePath, BackupAccessProbe::defaultTimeout,
                                        BackupAccessProbe::defaultReader);
    };
}

BackupAccessState BackupAccessMonitor::state(const QUuid& jobID, bool lastOutcomeNeedsAccess) const
{
    const auto it = m_states.constFind(jobID);
    // A stored "checking" or final state outranks the last run's outcome, which is only a fallback
    // until this process has checked the job.
    if (it != m_states.cend() && it->kind != BackupAccessState::Kind::unknown)
        return *it;
    if (lastOutcomeNeedsAccess)
        return BackupAccessState::needsOK(true);
    return BackupAccessState::unknown();
}

BackupAccessState BackupAccessMonitor::state(const BackupJob& job, const std::optional<BackupOutcome>& lastOutcome) const
{
    // No last outcome, or one that doesn't say whether access was needed, counts as false.
    return state(job.id, lastOutcome && lastOutcome->needsAccess.value_or(false));
}

QFuture<BackupAccessState> BackupAccessMonitor::check(const BackupJob& job)
{
    return check(job.id, job.sourcePath);
}

QFuture<void> BackupAccessMonitor::checkAll(const std::vector<BackupJob>& jobs)
{
    QList<Source> sources;
    for (const BackupJob& job : jobs)
        sources.append({job.id, job.sourcePath});
    return checkAll(sources);
}

// Writes to m_states go through here, so a slot that reads the monitor during stateChanged already
// sees the new state. The signal is sent even when the state is the same as before.
void BackupAccessMonitor::setState(const QUuid& jobID, const BackupAccessState& state)
{
    m_states.insert(jobID, state);
    Q_EMIT stateChanged(jobID, state);
}

QFuture<BackupAccessState> BackupAccessMonitor::check(const QUuid& jobID, const QString& sourcePath)
{
    // The job id alone decides: while a check is running, a different sourcePath passed here is
    // not looked at.
    if (const auto it = m_inFlight.constFind(jobID); it != m_inFlight.cend())
        return *it;

    // QPromise can't be copied, but the callbacks below are copied around, so they share one
    // through a pointer.
    auto promise = std::make_shared<QPromise<BackupAccessState>>();
    promise->start();
    const QFuture<BackupAccessState> future = promise->future();
    // Entered before any work starts, so that a call arriving in the meantime finds it. Each path
    // below must end in finish, or the job would stay in flight and later checks would wait on it
    // for good.
    m_inFlight.insert(jobID, future);

    // The order counts. The entry goes first, so a slot on stateChanged can start a fresh check
    // instead of getting the one that is ending; the state is stored before the promise finishes,
    // so whoever waits on the future finds m_states up to date.
    auto finish = [this, jobID, promise](const BackupAccessState& state) {
        m_inFlight.remove(jobID);
        setState(jobID, state);
        promise->addResult(state);
        promise->finish();
    };
    // Even asking whether the folder exists can hang on a dead mount.
    BackupSourceIO::run(
        this, m_folderCheckLimit, [sourcePath] { return QFileInfo(sourcePath).isDir(); },
        [this, jobID, sourcePath, finish](std::optional<bool> isFolder) {
            if (!isFolder) {
                finish(BackupAccessState::unavailable(BackupAccessState::noAnswerText()));
                return;
            }
            if (!*isFolder) {
                finish(BackupAccessState::unavailable(BackupAccessState::missingFolderText()));
                return;
            }
            // Announced only now, because the label asks the user to answer a system prompt, which
            // makes no sense for a missing folder. Until here the job keeps its earlier state.
            setState(jobID, BackupAccessState::checking());
            os::whenFinished(this, m_probe(sourcePath), [finish](const BackupAccessProbe::Result& result) {
                using Kind = BackupAccessProbe::Result::Kind;
                switch (result.kind) {
                case Kind::readable:
                    finish(BackupAccessState::allowed());
                    return;
                // No answer and a refusal both end as needsOK; the flag keeps them apart.
                case Kind::waiting:
                    finish(BackupAccessState::needsOK(true));
                    return;
                case Kind::denied:
                    finish(BackupAccessState::needsOK(false));
                    return;
                case Kind::error:
                    finish(BackupAccessState::unavailable(result.detail));
                    return;
                }
            });
        });
    return future;
}

QFuture<void> BackupAccessMonitor::checkAll(const QList<Source>& sources)
{
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const QFuture<void> future = done->future();
    checkFrom(std::make_shared<QList<Source>>(sources), 0, done);
    return future;
}

void BackupAccessMonitor::checkFrom(std::shared_ptr<QList<Source>> sources, qsizetype index,
                                    std::shared_ptr<QPromise<void>> done)
{
    // An empty list gets here on the first call, so its future is finished before checkAll
    // returns.
    if (index >= sources->size()) {
        done->finish();
        return;
    }
    const Source& source = sources->at(index);
    // The callback's share of the list keeps it alive between steps. The result is ignored, so a
    // job whose check fails doesn't stop those after it.
    os::whenFinished(this, check(source.jobID, source.sourcePath),
                     [this, sources, index, done](const BackupAccessState&) {
                                     checkFrom(sources, index + 1, done);
                                 });
}
