#pragma once
#include "Backup/Model/BackupOutcome.h"
#include "OS/JsonFwd.h"

#include <QString>
#include <QStringList>

#include <optional>

// The record a scheduled run leaves in run-outcome-<id>.json, one object
// replaced by every run, which the window turns into the job's outcome.
struct ScheduledRunOutcome {
    QString jobID; // lower case
    double startedAt = 0;  // seconds since 1970 (UTC)
    double finishedAt = 0; // seconds since 1970 (UTC)
    int exitStatus = 0;
    bool watchdogKilled = false;
    std::optional<QString> reason;
    std::optional<QString> volumeUUID;
    std::optional<qint64> filesTransferred;
    std::optional<qint64> bytesTransferred;

    bool operator==(const ScheduledRunOutcome&) const = default;

    // Absent optional members are left out.
    os::json::Json toJson() const;
    // The five required members must be there with their kinds (a JSON true
    // or false for watchdogKilled, never 0 or 1); null reads as absent.
    static std::optional<ScheduledRunOutcome> fromJson(const os::json::Json& json);
    static std::optional<ScheduledRunOutcome> fromBytes(const QByteArray& bytes);

    BackupOutcome backupOutcome() const;
    std::optional<QString> failureMessage() const;

    // The reason the launcher records when a job's runner script is gone.
    static QString missingRunnerReason();
    // A run that found the keyring locked, so could not read its passphrase.
    static QString keyringLockedReason();
    // A run whose destination had no room left (shared with in-app runs).
    static QString destinationFullReason();
    // A run whose source went away mid-run (its drive pulled or unmounted).
    static QString sourceDisconnectedReason(const QString& sourcePath);
    // A run that could not make its run lock folder.
    static QString lockNotMadeReason();
    // A run that left out items whose names differ from another's only in
    // letter case, on a destination that does not tell them apart; and one
    // that left out files whose names the destination refused. `first` is
    // the first item left out, `count` how many (in digits; "1" for one).
    // Shared with in-app runs; the runner script fills in the same texts.
    static QString caseTwinsReason(const QString& first, bool folder, const QString& count);
    static QString refusedNamesReason(const QString& first, const QString& count);
    // A run that could not read some items of its source (permission
    // denied): the first few by name (`shown`, at most
    // `unreadableNamesShown` are named) and how many in all. Shared with
    // in-app runs.
    static constexpr qsizetype unreadableNamesShown = 3;
    static QString unreadableItemsReason(const QStringList& shown, qint64 count);
    // The pieces the runner script builds the same sentence from at run
    // time: the sentence around a list of names already made (`count` in
    // digits, "1" for one), a name as listed, and the tail for the names
    // not listed.
    static QString unreadableItemsSentence(const QString& names, const QString& count);
    static QString unreadableItemName(const QString& name);
    static QString unreadableItemsMore(const QString& count);

    // The bash function `write_outcome STATUS WATCHDOG [REASON]` of a runner
    // script. It expects START_TS, VOLUME_UUID and SYNC_STARTED (1 once this
    // run started rclone) to be set; counts come from the statistics side
    // file only when this run synced.
    static QString writeOutcomeFunction(const QString& jobID, const QString& outcomePath,
                                        const QString& statsPath);
};
