#pragma once
#include "System/BackupRunControl.h"

#include <QDateTime>
#include <QString>

#include <optional>

class BackupJobStore;
struct BackupJob;

// The tray menu's two backup lines: the status line (text only) and the one
// backup action, from the run service's state and the job store.
struct MenuBarBackupStatus {
    QString statusText;
    QString statusToolTip;
    QString actionText;

    bool operator==(const MenuBarBackupStatus&) const = default;

    // "No backups yet", "Backup needs attention", "2 of 5 backups need
    // attention", "3 backups — not run yet" or "Last backup 2 hours ago".
    static QString summary(const BackupJobStore& store, const QDateTime& now);
    static MenuBarBackupStatus make(const BackupJobStore& store, const BackupRunControl::RunState& state,
                                    const BackupRunControl::Progress& progress, const QDateTime& now);
    // The first job needing attention, else the first job; nothing without jobs.
    static std::optional<BackupJob> jobToRun(const BackupJobStore& store, const QDateTime& now);
    // "Backing up — 99%": the share done, cut to a whole number.
    static QString runningText(const BackupRunControl::Progress& progress);
};
