#pragma once
#include "Backup/Model/BackupEncryption.h"
#include "Backup/Runs/BackupSchedule.h"
#include "OS/JsonFwd.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

// What one backup does: which folder is copied to which account and folder,
// how often, how long replaced files are kept, and with which rules.
struct BackupJob {
    QUuid id;
    QString name;
    QString sourcePath;
    QString remoteName;
    QString remoteFolder;
    QString providerID;
    QString accountLabel;
    std::optional<BackupSchedule> schedule;
    QStringList includedSubpaths;
    std::optional<BackupEncryption> encryption;
    std::optional<int> versionRetentionDays;
    std::optional<QStringList> excludePatterns;
    std::optional<QString> sourceVolumeID;

    bool operator==(const BackupJob&) const = default;

    // Keys in field order; optional ones only when present.
    os::json::Json toJson() const;
    // Nothing when a required key is missing or any value has the wrong type.
    static std::optional<BackupJob> fromJson(const os::json::Json& json);

    // remote ":" folder suffix; the remote is the crypt remote for encrypted jobs.
    QString destination(const QString& suffix) const;
    QString currentDestination() const { return destination(QStringLiteral("/current")); }
    QString versionsDestination() const { return destination(QStringLiteral("/versions")); }

    // The first other job that writes to the same place, if any.
    std::optional<BackupJob> destinationConflict(const std::vector<BackupJob>& jobs) const;
    // The first other job that writes into the same encrypted folder with
    // another password, if any.
    std::optional<BackupJob> passwordConflict(const std::vector<BackupJob>& jobs) const;

    // The one-line route of a job card.
    QString routeSummary() const;
    static QString defaultName(const QString& sourcePath);
};

// The retention wording of a job's route.
namespace BackupRetentionSection {
QString summary(std::optional<int> days);
}
