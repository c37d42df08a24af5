/*
 * Runs an access probe for a job and passes on its result unless the job was cancelled or started
 * again meanwhile. Each start has its own flag, shared by m_tasks and the callback, so a late
 * result from an earlier probe cannot end the newer check.
 */
#include "Backup/Sources/PreRunAccessCheck.h"

#include "Backup/Sources/BackupSourceIO.h"

void PreRunAccessCheck::start(const QUuid& jobID, const Probe& probe, Completion completion)
{
    cancel(jobID);
    m_checking.insert(jobID);
    auto cancelled = std::make_shared<bool>(false);
    m_tasks.insert(jobID, cancelled);
    Q_EMIT checkingChanged();
    // Bound to this object: a page that goes away never gets a late completion.
    os::whenFinished(this, probe(), [this, jobID, cancelled, completion = std::move(completion)](const BackupAccessState& state) {
        if (*cancelled)
            return;
        m_checking.remove(jobID);
        m_tasks.remove(jobID);
        Q_EMIT checkingChanged();
        completion(state);
    });
}

void PreRunAccessCheck::cancel(const QUuid& jobID)
{
    // An unknown job yields a null pointer here and emits no signal below.
    if (const auto task = m_tasks.take(jobID))
        *task = true;
    if (m_checking.remove(jobID))
        Q_EMIT checkingChanged();
}
