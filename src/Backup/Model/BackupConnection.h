#pragma once
#include "OS/JsonFwd.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct BackupJob;

// One account signed in for backups: an rclone remote plus how it is shown.
struct BackupConnection {
    QString providerID;
    QString remoteName;
    QString accountLabel;
    QDateTime connectedAt;

    bool operator==(const BackupConnection&) const = default;

    // The confirmation text before unlinking this account. `foreignJobs`
    // are labels of other scheduled jobs on this computer that use its remote.
    QString unlinkWarning(const std::vector<BackupJob>& jobs, const QStringList& foreignJobs) const;

    os::json::Json toJson() const;
    static std::optional<BackupConnection> fromJson(const os::json::Json& json);
};
