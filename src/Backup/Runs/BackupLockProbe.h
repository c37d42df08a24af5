#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The per-job run lock shared by runner scripts and the application: a
// directory whose creation is the claim, holding an owner file `pid` with
// the owner's process id, start time (seconds since 1970), role ("runner" or
// "app") and, for an in-app run, rclone's process id. A runner script that
// holds the line LOCK_PROTOCOL=2 follows the same rules in bash.
namespace BackupLockProbe {

// A lock without a readable owner counts as held for this long.
inline constexpr qint64 staleAfterSeconds = 21600;

struct Snapshot {
    QStringList lines;
    QDateTime modified; // the directory's modification time

    bool operator==(const Snapshot&) const = default;

    std::optional<qint64> pid() const;
    std::optional<qint64> rclonePID() const;
    // Names the takeover marker: "<pid>-<start>" or "nopid-<mtime>".
    QString ownerToken() const;
};

std::optional<qint64> startedAt(qint64 pid);

// A line read as a process identifier: a decimal integer above 0, with an
// optional sign.
std::optional<qint64> processID(const QString& line);

// Nothing when the lock directory does not exist.
std::optional<Snapshot> snapshot(const QString& lockPath);

struct Acquired {
    bool acquired = false;
    std::optional<qint64> holder; // when busy and the holder is known
    bool operator==(const Acquired&) const = default;
};

// What acquire asks of the system; tests replace the clock or the lookups.
struct Probes {
    std::function<std::optional<QString>(qint64)> commandLine;
    std::function<bool(qint64)> isApp;
    std::function<QDateTime()> now;
    std::function<std::optional<qint64>(qint64)> startedAt = &BackupLockProbe::startedAt;
    static Probes system();
};

// `runnerScriptName` is this job's runner file name ("run-backup-<id>.sh"):
// a runner owner is live only while its command line names it.
Acquired acquire(const QString& lockPath, const QString& runnerScriptName, const Probes& probes = Probes::system());
// Writes this process as owner ("app"), keeping the start time of an earlier
// write by the same process. False when the owner file could not be written.
bool writeOwner(const QString& lockPath, std::optional<qint64> rclonePID = std::nullopt);
// Removes the lock when this process owns it.
void release(const QString& lockPath);

// Whether the owner of a snapshot is running now (the liveness rule shared
// by acquire, deletion and the scheduler).
bool ownerIsLive(const Snapshot& snapshot, const QString& runnerScriptName, const Probes& probes = Probes::system());

// The process's command line, its arguments joined by spaces; nothing when
// it cannot be read (gone, or not ours to read).
std::optional<QString> commandLine(qint64 pid);
// The executable of a process; nothing when it cannot be read.
std::optional<QString> executablePath(qint64 pid);
// When a process started, in whole seconds since 1970; nothing when it is
// gone or cannot be read.
std::optional<qint64> startedAt(qint64 pid);
// The process runs the installed corvane.
bool isApp(qint64 pid);
// kill(pid, 0) succeeds or is refused for permission.
bool isAlive(qint64 pid);

} // namespace BackupLockProbe
