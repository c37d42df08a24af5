#pragma once
#include "System/BackupRunControl.h"

class RcloneService;

// The tray's view of the in-app backup runs: the shared run service, its
// states and answers spoken in the tray's terms.
class RcloneRunControl : public BackupRunControl {
    Q_OBJECT
public:
    explicit RcloneRunControl(RcloneService& service, QObject* parent = nullptr);

    RunState runState() const override;
    Progress progress() const override;
    StartResult startOrQueue(const BackupJob& job) override;
    void cancelAll() override;

private:
    RcloneService& m_service;
};
