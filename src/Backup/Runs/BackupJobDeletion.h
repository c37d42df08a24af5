#pragma once
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

class BackupJobStore;

// Deleting a saved backup job with everything on this computer that exists
// only for it: its schedule, runner script, outcome record, rule files and a
// stale run lock. The schedule goes first and the job leaves the store only
// once it is gone, so no timer is left starting a runner for a job that no
// longer exists; a running job is never deleted: the deletion holds the
// job's run lock from its check to its end, so no run can start meanwhile.
namespace BackupJobDeletion {

struct Files {
    QString script;
    QString outcome;
    QString filter;
    QString ownExcludes;
    QString lock;
    // The outcome's side files: the last statistics line, the unreadable
    // items of the last run, the time of the last access notice.
    QString stats;
    QString unreadable;
    QString accessNote;
    // The files a run has copied so far, sized when it ends.
    QString copied;
    bool operator==(const Files&) const = default;
};

struct Failure {
    enum class Kind { unknownJob, running, agentNotRemoved, appRunning, listNotSaved };
    Kind kind = Kind::unknownJob;
    QString payload;            // identifier, job name, the list file
    std::optional<qint64> pid;  // running: the holder's process
    QStringList lines;          // agentNotRemoved: the removal report
    bool operator==(const Failure&) const = default;
    QString message() const;
};

// What removing a job's schedule left: the report's lines, and whether
// anything of it is still in place.
struct ScheduleRemoval {
    QStringList lines;       // one per unit the removal was attempted for
    bool leftovers = false;
};

struct Holder {
    std::optional<qint64> pid;
    bool operator==(const Holder&) const = default;
};
struct LockState {
    bool exists = false;
    std::optional<Holder> holder; // a live owner
};

Files files(const QUuid& jobID);
// The run lock's state under the liveness rule every run follows.
LockState liveHolder(const QString& lockPath, const QString& runnerScriptName);
// Another process of the windowed application holds its lock.
bool isAppRunning();

struct Dependencies {
    std::function<ScheduleRemoval(const QUuid&)> removeSchedule;
    std::function<Files(const QUuid&)> files = &BackupJobDeletion::files;
    std::function<bool()> isAppRunning = &BackupJobDeletion::isAppRunning;
};

// The report, line by line.
std::expected<QStringList, Failure> remove(const QUuid& jobID, BackupJobStore& store, const Dependencies& deps);

} // namespace BackupJobDeletion
