#pragma once
#include "OS/JsonFwd.h"

#include <QDateTime>
#include <QString>

#include <optional>

// How a job's last run ended.
struct BackupOutcome {
    QDateTime date;
    int filesTransferred = 0;
    qint64 bytesTransferred = 0;
    double duration = 0;
    bool succeeded = false;
    std::optional<QString> message;
    std::optional<bool> skipped;
    std::optional<bool> countsRecorded;
    std::optional<bool> needsAccess;

    bool operator==(const BackupOutcome&) const = default;

    // The duration as a job card shows it ("59 s", "1 min 1 s", "2 h 0 min").
    QString durationText() const;

    os::json::Json toJson() const;
    static std::optional<BackupOutcome> fromJson(const os::json::Json& json);
};

// What the last scan of a job's source expected a run to upload.
struct BackupExpectation {
    int files = 0;
    qint64 bytes = 0;
    int skippedFiles = 0;
    QDateTime scannedAt;

    bool operator==(const BackupExpectation&) const = default;

    os::json::Json toJson() const;
    static std::optional<BackupExpectation> fromJson(const os::json::Json& json);
};
