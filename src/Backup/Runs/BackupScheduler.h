#pragma once
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

struct BackupSchedule;
struct BackupJob;
struct TransferTuning;

// Where scheduled backups keep their files, and the text of a job's agent:
// a pair of systemd user units, <label>.service running the job and
// <label>.timer starting it on the schedule. Every location is computed on
// each call from the XDG folders and never created here.
class BackupScheduler {
public:
    static QString supportDirectory();
    static QString runnerScriptPath(const QUuid& jobID);
    static QString outcomePath(const QUuid& jobID);
    static QString statsPath(const QUuid& jobID);
    static QString accessNoticePath(const QUuid& jobID);
    static QString logPath();
    static QString unitDirectory();
    // "<bundle id>.backup.<id in lower case>"
    static QString label(const QUuid& jobID);
    static QString servicePath(const QUuid& jobID);
    static QString timerPath(const QUuid& jobID);
    // The single agent of older versions: only ever removed.
    static QString legacyLabel();
    static QString legacyServicePath();
    static QString legacyTimerPath();
    // The job's run lock in the private temporary folder; the identifier
    // keeps its upper-case form here.
    static QString runLockPath(const QUuid& jobID);

    // What a runner script is generated from besides the job and its tuning.
    // The three durations are the script's run ceiling, the age after which a
    // lock without a readable owner is stale, and the least time between two
    // notices about a source that cannot be read; parameters so tests can
    // shorten them. The optional places default to the job's own files, the
    // installed executable and the folders where drives are mounted.
    struct RunnerInputs {
        QString rclonePath;
        QString skipListPath;
        std::optional<QString> filterPath;
        QString configPath;
        QString keyringService;
        QString keyringAccount;
        int ceilingSeconds = 4 * 3600;
        int staleAfterSeconds = 6 * 3600;
        int noticeAfterSeconds = 12 * 3600;
        std::optional<QString> outcomePath;
        std::optional<QString> lockPath;
        std::optional<QString> appExecutable;
        std::optional<QStringList> volumesDirectories;
    };
    // The job's runner script (bash); never fails.
    static QString runnerScript(const BackupJob& job, const TransferTuning& tuning, const RunnerInputs& inputs);

    // What the agent starts: the installed executable with
    // "--backup-run-scheduled" and the job, or bash with the runner script.
    static QStringList programArguments(const QString& script, const std::optional<QString>& executable,
                                        const std::optional<QUuid>& jobID);

    struct UnitFiles {
        QString service;
        QString timer;
        bool operator==(const UnitFiles&) const = default;
    };
    // Both unit texts; nothing when the schedule cannot be written as a
    // calendar expression (a value out of range).
    static std::optional<UnitFiles> unitText(const BackupSchedule& schedule, const QString& runnerPath,
                                             const QString& logPath, const QString& label,
                                             const std::optional<QString>& executable,
                                             const std::optional<QUuid>& jobID);
    static std::optional<UnitFiles> unitText(const QUuid& jobID, const BackupSchedule& schedule,
                                             const std::optional<QString>& executable);

    // What a service unit starts, read back from its text.
    struct StartedProgram {
        enum class Kind { undetermined, directRunner, executable };
        Kind kind = Kind::undetermined;
        QString executable;
        bool executableAccepted = false;
        bool operator==(const StartedProgram&) const = default;
    };
    static StartedProgram startedProgram(const std::optional<QString>& serviceText,
                                           const std::function<bool(const QString&)>& executableTest);
    // The arguments of the unit's ExecStart= line, unescaped; empty when none.
    static QStringList execStartArguments(const QString& serviceText);

    // Makes the folders and writes the text atomically (0755 when executable).
    static std::expected<void, QString> writeFile(const QString& text, const QString& path, bool executable);

    // The scheduled-run launcher: runs the job's runner script with the
    // shell, forwards TERM, INT and HUP to it and returns its status (128 plus
    // the signal when a signal ended it). A missing script is reported on
    // standard error and in a failed outcome record, and gives 1.
    static int runScheduledJob(const QUuid& jobID, const std::optional<QString>& script = std::nullopt,
                               const std::optional<QString>& outcome = std::nullopt,
                               const QString& shell = QStringLiteral("/bin/bash"));
    static int spawnRunner(const QString& program, const QStringList& arguments);
    static void reportMissingRunner(const QUuid& jobID, const QString& outcomePath);

    // One value for a unit file: "%" doubled; for ExecStart also quoted with
    // "\", "\"" and "$" escaped and control characters written as escapes.
    static QString unitQuoted(const QString& value);
};
