/*
 * Translates between the tray's run-control interface and the shared RcloneService, holding no run
 * state of its own. Each query reads the service afresh and converts its types, start and cancel
 * requests go straight to it, and its change signals are merged into the one changed signal, after
 * which a listener must query again.
 */
#include "System/RcloneRunControl.h"

#include "Backup/Runs/RcloneService.h"

RcloneRunControl::RcloneRunControl(RcloneService& service, QObject* parent)
    : BackupRunControl(parent), m_service(service)
{
    // The braced list deduces a single element type, so a signal added here must have the same
    // signature as the others.
    for (auto signal : {&RcloneService::runStateChanged, &RcloneService::progressChanged,
                        &RcloneService::queuedJobIDsChanged, &RcloneService::busyChanged})
        connect(&m_service, signal, this, &BackupRunControl::changed);
}

BackupRunControl::RunState RcloneRunControl::runState() const
{
    const RcloneService::RunState state = m_service.runState();
    RunState mapped;
    mapped.transferredFiles = state.filesTransferred;
    mapped.message = state.message;
    switch (state.kind) {
    case RcloneService::RunState::Kind::idle: mapped.kind = RunState::Kind::idle; break;
    case RcloneService::RunState::Kind::running: mapped.kind = RunState::Kind::running; break;
    case RcloneService::RunState::Kind::finished: mapped.kind = RunState::Kind::finished; break;
    case RcloneService::RunState::Kind::failed: mapped.kind = RunState::Kind::failed; break;
    }
    return mapped;
}

BackupRunControl::Progress RcloneRunControl::progress() const
{
    const BackupProgress& progress = m_service.progress();
    return {progress.bytesDone, progress.bytesTotal};
}

BackupRunControl::StartResult RcloneRunControl::startOrQueue(const BackupJob& job)
{
    const RcloneService::StartAnswer answer = m_service.startOrQueue(job);
    switch (answer.result) {
    case RcloneService::StartResult::started: return {StartResult::Kind::started, {}};
    case RcloneService::StartResult::queued: return {StartResult::Kind::queued, {}};
    case RcloneService::StartResult::alreadyActive: return {StartResult::Kind::alreadyRunningOrQueued, {}};
    // Refused is the one answer that leaves the switch, and the only one whose message reaches the
    // caller.
    case RcloneService::StartResult::refused: break;
    }
    return {StartResult::Kind::failed, answer.message};
}

void RcloneRunControl::cancelAll()
{
    m_service.cancelAll();
}
