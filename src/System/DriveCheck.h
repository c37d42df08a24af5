#pragma once
#include "System/DriveHealth.h"
#include "System/DriveProbes.h"

#include <QString>

#include <functional>
#include <optional>

namespace DiskService {
class CallStop;
}

// The read-only check of one mounted volume. A removable or non-system
// volume is unmounted through the disk service, checked by its file
// system's own no-modify checker and mounted again where it was; a mounted
// Btrfs or XFS volume gets a read-only scrub in place. A volume the system
// runs from is never unmounted. Everything here blocks: worker threads only.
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
    // What the system runs from on this volume ("/", "/boot/efi", "swap"),
    // found in the mount table and the swap list; nothing when none.
    std::optional<QString> systemUse;
    // The volume's entry in the mount table, for mounting it again there.
    std::optional<DriveProbes::MountEntry> mount;
    // The path of an installed program, or nothing.
    std::function<std::optional<QString>(const QString&)> findTool;
};

// How `drive` can be checked with what is installed.
Plan plan(const DriveInfo& drive, const Facts& facts);
// The facts of the live system for `drive`.
Facts liveFacts(const DriveInfo& drive);

// Which of the places the system runs from the volume mounted at
// `mountPoint` holds: "/", "/home", "/boot", "/boot/efi", "/usr" or "/var"
// on any of its mounts, or "swap" for an active swap file or partition on
// it (`swaps` is /proc/swaps); nothing when none.
std::optional<QString> systemUse(const QString& mountPoint, const QList<DriveProbes::MountEntry>& mounts,
                                 const QByteArray& swaps);

// The lines of a checker's output worth showing: those that say OK, error,
// corrupt, repaired, exit code or could not; else the last four lines.
QString verifyLines(const QString& output);

struct Outcome {
    QString text;              // the lines to show
    bool unmounted = false;    // the volume was unmounted for the check
    bool mountedAgain = false; // and mounted again afterwards
    // The checker's verdict when it ran to its end: false when it found
    // errors.
    std::optional<bool> consistent = std::nullopt;
    // The wait for the checker was given up (the application quits); a
    // helper of its own mounts the volume again once the check ends.
    bool leftToFinish = false;
};

// Runs the check the plan names; a request on `stop` gives up waiting.
Outcome verifyVolume(const DriveInfo& drive, DiskService::CallStop* stop = nullptr);

// The read-only scrub of a mounted Btrfs or XFS volume through pkexec;
// the tool's output, or a sentence when it could not run.
QString scrub(const DriveInfo& drive, Method method, const Facts& facts);

// The unmount-check-mount sequence through the disk service. Given up
// through `stop` while the checker runs, it leaves the mount again to
// udisksctl, which the service holds until the check ends.
Outcome checkThroughService(const DriveInfo& drive, const Facts& facts, DiskService::CallStop* stop = nullptr);

} // namespace DriveCheck
