#pragma once
#include "System/DriveHealth.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// What the system says about its volumes: the mount table, the block devices
// (lsblk), USB hubs (sysfs) and SMART (udisks2). Every call blocks and keeps
// no state: worker threads only. `root` replaces "/" for the /proc and /sys
// reads so tests can use fixture trees.
namespace DriveProbes {

struct MountEntry {
    int major = 0;
    int minor = 0;
    QString root;       // the part of the file system mounted ("/" for all of it)
    QString mountPoint;
    QString fileSystemType;
    QString source;
    QString options;      // this mount's own ("rw,nosuid,relatime")
    QString superOptions; // the file system's ("errors=remount-ro", "uid=1000")
    bool operator==(const MountEntry&) const = default;
};

struct BlockDevice {
    QString name;  // the kernel's name ("sdb1", "dm-0"; never a mapper name)
    QString type;  // "disk", "part", "loop", "crypt", "lvm", …
    QString label;
    QString fileSystemType; // the block's own ("ntfs", "ext4"), whatever the mount table says
    QString transport; // of the device or the disk it is part of: "usb", "sata", "nvme", …
    bool rotational = true;
    bool removable = false;
    bool hotplug = false;
    bool known = false;
};

// A field of the mount table or the swap list with its octal escapes
// ("\\040" for a space) undone.
QString unescapeMountField(const QByteArray& field);
// /proc/self/mountinfo, with its octal escapes undone.
QList<MountEntry> parseMountInfo(const QByteArray& text);
QList<MountEntry> readMountInfo(const QString& root = QStringLiteral("/"));
// Volumes worth listing: backed by a block device, the whole file system
// (not a bind of a folder), not a squashfs image; one mount per device (the
// shortest mount point).
QList<MountEntry> driveMounts(const QList<MountEntry>& mounts);

// lsblk's JSON tree, keyed by "major:minor"; children inherit the transport,
// removable and hot-plug flags of the disk they belong to. A device is named
// by its kernel name (KNAME): the disk service and sysfs know an encrypted
// or LVM volume as "dm-0", not by its mapper name.
QHash<QString, BlockDevice> parseLsblk(const QByteArray& json);
QHash<QString, BlockDevice> readBlockDevices(int timeLimitMs = 10000);

// "usb" → "USB", "nvme" → "NVMe", …; empty when there is none.
QString protocolName(const QString& transport);
// "ext4", "exFAT", "Mac OS Extended (HFS+)", …
QString fileSystemDescription(const QString& type);

// The hub above the last USB storage device, under the key "*any-usb*".
QHash<QString, QString> usbHubNames(const QString& root = QStringLiteral("/"));
// udisks2's SMART verdict for a block device ("Verified", "Failing", …), or
// nothing where udisks2 or SMART data is not available.
std::optional<QString> smartStatus(const QString& deviceName);

// The kernel's name of the block device major:minor ("sdb1"), from
// /sys/dev/block; empty when there is none.
QString blockDeviceName(int major, int minor, const QString& root = QStringLiteral("/"));

// How long a drive idles before it stops, in whole minutes (rounded up, so
// any timer that is on reads at least 1): 0 when it never stops on its own.
// The standby timer the disk service keeps for an ATA drive, in the
// drive's own encoding (0 off, 1-240 five-second steps, 241-251 half
// hours, 252 21 minutes, 255 21 minutes 15 seconds); nothing for a
// vendor-defined or reserved value.
std::optional<int> standbyTimerMinutes(int encoded);
// The disk service's standby timer of the drive holding `deviceName`
// ("ata-pm-standby" of Drive.Configuration), when it keeps one.
std::optional<int> serviceStandbyMinutes(const QString& deviceName);
// The kernel's runtime power management of the USB device the block device
// sits on: its autosuspend delay when power/control is "auto", 0 when it is
// "on"; nothing for a device that is not on USB.
std::optional<int> autosuspendMinutes(const QString& deviceName, const QString& root = QStringLiteral("/"));
// The drive's disk sleep: the service's timer where it keeps one, else the
// USB autosuspend; nothing when neither can be read.
std::optional<int> disksleepMinutes(const QString& deviceName,
                                    const std::function<std::optional<int>(const QString&)>& serviceMinutes,
                                    const QString& root = QStringLiteral("/"));
// The one reading the page shows for all drives: the shortest timer that
// is on, else 0 when some drive was read, else nothing.
std::optional<int> machineDisksleep(const QList<std::optional<int>>& readings);

// The device under an encrypted or LVM volume ("sdc1" for "dm-0"), down
// its sysfs slaves to the one with none; the device itself when it has
// none. Its drive's SMART and disk sleep are the volume's.
QString backingDevice(const QString& deviceName, const QString& root = QStringLiteral("/"));
// The disk sleep of the drive under a volume: disksleepMinutes of its
// backing device with the disk service's standby timer.
std::optional<int> volumeDisksleep(const QString& deviceName, const QString& root = QStringLiteral("/"));

// The last path component of a mount point ("/" for the root).
QString volumeName(const QString& mountPoint);

struct Sources {
    QList<MountEntry> mounts;
    QHash<QString, BlockDevice> devices;
    QHash<QString, QString> hubs;
    // Capacity of a mounted volume: total and free, or nothing.
    std::function<std::optional<std::pair<qint64, qint64>>(const QString&)> capacity;
    std::function<std::optional<QString>(const QString&)> smart;
};
// The records of the listed volumes: internal first, then by name (case
// ignored); volumes without a positive capacity are left out.
QList<DriveInfo> listDrives(const Sources& sources);
// listDrives over the live system.
QList<DriveInfo> readDrives();

} // namespace DriveProbes
