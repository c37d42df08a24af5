#pragma once
#include "System/DriveHealth.h"

#include <QString>

#include <functional>
#include <optional>

// The read-only check of one mounted volume. A removable or non-system
// volume is unmounted through the disk service, checked by its file
// system's own no-modify checker and mounted again; a mounted Btrfs or XFS
// volume gets a read-only scrub in place. Everything here blocks: worker
// threads only.
namespace DriveCheck {

enum class Method { unmountAndCheck, btrfsScrub, xfsScrub, none };

struct Plan {
    Method method = Method::none;
    // Shown under the drive before a check: what the check will do, or why
    // none can be made.
    QString note;
    bool operator==(const Plan&) const = default;
};

struct Facts {
    // The disk service is on the bus.
    bool serviceRunning = false;
    // Its "system volume" hint; nothing when it was not read.
    std::optional<bool> serviceSaysSystem;
    // The path of an installed program, or nothing.
    std::function<std::optional<QString>(const QString&)> findTool;
};

// How `drive` can be checked with what is installed.
Plan plan(const DriveInfo& drive, const Facts& facts);
// The facts of the live system for `drive`.
Facts liveFacts(const DriveInfo& drive);

// The lines of a checker's output worth showing: those that say OK, error,
// corrupt, repaired, exit code or could not; else the last four lines.
QString verifyLines(const QString& output);

struct Outcome {
    QString text;              // the lines to show
    bool unmounted = false;    // the volume was unmounted for the check
    bool mountedAgain = false; // and mounted again afterwards
};

// Runs the check the plan names.
Outcome verifyVolume(const DriveInfo& drive);

// The read-only scrub of a mounted Btrfs or XFS volume through pkexec;
// the tool's output, or a sentence when it could not run.
QString scrub(const DriveInfo& drive, Method method, const Facts& facts);

// The unmount-check-mount sequence through the disk service.
Outcome checkThroughService(const DriveInfo& drive);

} // namespace DriveCheck
