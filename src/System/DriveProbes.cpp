/*
 * Gathers what the system knows about its mounted volumes and joins it into the list of drives.
 * readDrives collects the mount table, lsblk's output and the USB hubs into a Sources value, and
 * listDrives matches mounts to block devices by their major:minor number. Disk sleep takes its own
 * path: volumeDisksleep goes down to the underlying disk, asks the disk service for its standby
 * timer and falls back to USB autosuspend. The readers of /proc and /sys accept a root folder to
 * read below instead of the live one. A source that can't be read gives an empty or absent value,
 * not an error.
 */
#include "System/DriveProbes.h"

#include "OS/ChildProcess.h"
#include "System/DiskService.h"
#include "OS/Files.h"
#include "OS/JsonCodec.h"

#include <QCollator>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace DriveProbes {

// The mount table separates its fields by spaces, so a space inside a path is written as a
// backslash and three octal digits: "My\040Disk" becomes "My Disk", as octal 040 is 32. A
// backslash without three valid digits after it is kept as it stands.
QString unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    // Decoded only after all bytes are in place, because several escapes can together form one
    // character of the file name.
    return QFile::decodeName(out);
}

namespace {

// Puts an absolute path below another root: "/tmp/t" and "/sys" give "/tmp/t/sys". An empty root
// or "/" leaves the path untouched.
QString prefixed(const QString& root, const QString& path)
{
    if (root.isEmpty() || root == QLatin1String("/"))
        return path;
    return QDir::cleanPath(root + QLatin1Char('/') + path);
}

// An unreadable file and an empty one look the same to the caller. The trimming removes the line
// end that sysfs adds, without which comparisons such as the one with "on" would fail.
QByteArray readSmall(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024).trimmed();
}

// Accepts the column as a boolean, a string or an integer. A null or any other type gives the
// fallback, just like a missing key.
bool flag(const os::json::Json& node, const char* key, bool fallback)
{
    if (!node.contains(key))
        return fallback;
    const auto& v = node[key];
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_string())
        return v.get<std::string>() == "1";
    if (v.is_number_integer())
        return v.get<int>() != 0;
    return fallback;
}

// lsblk writes null for a column without a value; that gives an empty string here, which the
// callers treat as not known.
QString text(const os::json::Json& node, const char* key)
{
    if (!node.contains(key) || !node[key].is_string())
        return {};
    return QString::fromStdString(node[key].get<std::string>());
}

// Walks the lsblk tree depth first and files each device under its "maj:min" text, the key by
// which listDrives looks it up. `parent` points to the caller's local variable and is valid only
// during the call, so it must not be stored.
void collect(const os::json::Json& node, const BlockDevice* parent, QHash<QString, BlockDevice>& out)
{
    if (!node.is_object())
        return;
    BlockDevice device;
    device.known = true;
    device.name = text(node, "kname");
    if (device.name.isEmpty())
        device.name = text(node, "name");
    device.fileSystemType = text(node, "fstype");
    device.type = text(node, "type");
    device.label = text(node, "label");
    device.transport = text(node, "tran");
    // The transport is usually given for the whole disk only. Without handing it down, a partition
    // of a USB disk would have no transport and could pass for internal.
    if (device.transport.isEmpty() && parent)
        device.transport = parent->transport;
    // A device that doesn't say takes its parent's value, and at the top counts as rotational, so
    // a disk is called solid state only on evidence.
    device.rotational = flag(node, "rota", parent ? parent->rotational : true);
    // Either side is enough: a partition that reports false is still removable when its disk is.
    device.removable = flag(node, "rm", false) || (parent && parent->removable);
    device.hotplug = flag(node, "hotplug", false) || (parent && parent->hotplug);
    const QString key = text(node, "maj:min");
    // A device listed under several parents is inserted again each time, and the last one visited
    // stays.
    if (!key.isEmpty())
        out.insert(key, device);
    if (node.contains("children") && node["children"].is_array()) {
        for (const auto& child : node["children"])
            collect(child, &device, out);
    }
}

std::optional<std::pair<qint64, qint64>> statCapacity(const QString& path)
{
    const auto space = os::Files::volumeSpace(path);
    if (!space)
        return std::nullopt;
    return std::pair<qint64, qint64>(space->totalBytes, space->availableBytes);
}

} // namespace

// Lines that don't fit the format are skipped, among them the empty one after the final line end.
QList<MountEntry> parseMountInfo(const QByteArray& text)
{
    QList<MountEntry> result;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mountpoint options [optional…] - type source superoptions
        const qsizetype dash = fields.indexOf("-");
        // Six fields come before the optional ones, whose number varies, so the later fields are
        // found from the dash. In "36 35 8:17 / /mnt/a rw shared:1 - ext4 /dev/sdb1 rw" the dash
        // has index 7, the type 8 and the source 9. The dash can't come before index 6, and both
        // type and source must follow it.
        if (fields.size() < 7 || dash < 6 || dash + 2 >= fields.size())
            continue;
        const QList<QByteArray> device = fields[2].split(':');
        if (device.size() != 2)
            continue;
        MountEntry entry;
        entry.major = device[0].toInt();
        entry.minor = device[1].toInt();
        entry.root = unescapeMountField(fields[3]);
        entry.mountPoint = unescapeMountField(fields[4]);
        entry.fileSystemType = QString::fromUtf8(fields[dash + 1]);
        entry.source = unescapeMountField(fields[dash + 2]);
        entry.options = QString::fromUtf8(fields[5]);
        if (dash + 3 < fields.size())
            entry.superOptions = QString::fromUtf8(fields[dash + 3]).trimmed();
        result.append(entry);
    }
    return result;
}

QList<MountEntry> readMountInfo(const QString& root)
{
    QFile file(prefixed(root, QStringLiteral("/proc/self/mountinfo")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseMountInfo(file.readAll());
}

// Reduces the table to one mount for each device number. Mounts whose root isn't "/" show only a
// part of a file system, as a bind mount of a folder does, and are left out.
QList<MountEntry> driveMounts(const QList<MountEntry>& mounts)
{
    static const QStringList notDrives = {QStringLiteral("squashfs"), QStringLiteral("overlay"),
                                          QStringLiteral("tmpfs"),    QStringLiteral("devtmpfs"),
                                          QStringLiteral("proc"),     QStringLiteral("sysfs")};
    QList<MountEntry> result;
    QHash<QString, qsizetype> byDevice;
    for (const MountEntry& mount : mounts) {
        // Pseudo file systems have no block device (major 0).
        if (mount.major == 0 || mount.root != QLatin1String("/") || notDrives.contains(mount.fileSystemType))
            continue;
        const QString key = QStringLiteral("%1:%2").arg(mount.major).arg(mount.minor);
        if (const auto it = byDevice.constFind(key); it != byDevice.constEnd()) {
            // The shortest mount point wins: "/mnt/data" replaces "/srv/copy/data". It takes over
            // the place of the first one found, so the indexes in byDevice stay right; at equal
            // length the earlier mount stays.
            if (mount.mountPoint.size() < result[*it].mountPoint.size())
                result[*it] = mount;
            continue;
        }
        byDevice.insert(key, result.size());
        result.append(mount);
    }
    return result;
}

QHash<QString, BlockDevice> parseLsblk(const QByteArray& json)
{
    QHash<QString, BlockDevice> result;
    const auto parsed = os::json::parse(json);
    // Output that isn't the expected JSON gives an empty table, with which listDrives still lists
    // the mounts, though with less detail.
    if (!parsed || !parsed->is_object() || !parsed->contains("blockdevices") || !(*parsed)["blockdevices"].is_array())
        return result;
    for (const auto& node : (*parsed)["blockdevices"])
        collect(node, nullptr, result);
    return result;
}

QHash<QString, BlockDevice> readBlockDevices(int timeLimitMs)
{
    os::ChildSpec spec;
    spec.program = QStringLiteral("/usr/bin/lsblk");
    // The JSON keys are these column names in lower case, as collect reads them. A column dropped
    // here raises no error; its field just falls back to the default.
    spec.arguments = {QStringLiteral("-J"), QStringLiteral("-b"), QStringLiteral("-o"),
                      QStringLiteral("NAME,KNAME,MAJ:MIN,TYPE,TRAN,ROTA,RM,HOTPLUG,LABEL,FSTYPE")};
    spec.timeLimitMs = timeLimitMs;
    spec.deliverLines = false;
    const os::ChildResult result = os::ChildProcess::run(spec);
    // The exit code is not consulted: whatever output there is goes to the parser, which rejects
    // what it can't read.
    if (!result.started || result.timedOut)
        return {};
    return parseLsblk(result.standardOutput);
}

QString protocolName(const QString& transport)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("usb"), QStringLiteral("USB")},       {QStringLiteral("sata"), QStringLiteral("SATA")},
        {QStringLiteral("ata"), QStringLiteral("ATA")},       {QStringLiteral("nvme"), QStringLiteral("NVMe")},
        {QStringLiteral("sas"), QStringLiteral("SAS")},       {QStringLiteral("scsi"), QStringLiteral("SCSI")},
        {QStringLiteral("mmc"), QStringLiteral("SD card")},   {QStringLiteral("ieee1394"), QStringLiteral("FireWire")},
        {QStringLiteral("iscsi"), QStringLiteral("iSCSI")},   {QStringLiteral("fc"), QStringLiteral("Fibre Channel")},
    };
    const QString lower = transport.toLower();
    // A transport that isn't in the table is shown in capitals, and an empty one stays empty.
    return names.value(lower, transport.toUpper());
}

QString fileSystemDescription(const QString& type)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("vfat"), QStringLiteral("FAT32")},      {QStringLiteral("exfat"), QStringLiteral("exFAT")},
        {QStringLiteral("ntfs"), QStringLiteral("NTFS")},       {QStringLiteral("ntfs3"), QStringLiteral("NTFS")},
        {QStringLiteral("fuseblk"), QStringLiteral("NTFS or exFAT")},
        {QStringLiteral("hfsplus"), QStringLiteral("Mac OS Extended (HFS+)")},
        {QStringLiteral("btrfs"), QStringLiteral("Btrfs")},     {QStringLiteral("xfs"), QStringLiteral("XFS")},
        {QStringLiteral("iso9660"), QStringLiteral("ISO 9660")}, {QStringLiteral("udf"), QStringLiteral("UDF")},
    };
    if (type.isEmpty())
        return QStringLiteral("Unknown");
    // A type without an entry, such as "ext4", is shown under its own name.
    return names.value(type, type);
}

// Works from the names in sysfs: "1-2.3" is the device on port 3 of the hub "1-2", and "1-2.3:1.0"
// is one of its interfaces. A hub is reported only when a storage device sits directly behind it.
QHash<QString, QString> usbHubNames(const QString& root)
{
    QHash<QString, QString> result;
    const QString folder = prefixed(root, QStringLiteral("/sys/bus/usb/devices"));
    QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    QCollator natural;
    natural.setNumericMode(true);
    // Numeric order puts "1-2" before "1-10" and makes the walk independent of the order in which
    // the folder is read.
    std::sort(entries.begin(), entries.end(), [&](const QString& a, const QString& b) { return natural.compare(a, b) < 0; });
    const auto isHub = [&](const QString& device) {
        return readSmall(folder + QLatin1Char('/') + device + QStringLiteral("/bDeviceClass")) == "09";
    };
    for (const QString& device : entries) {
        // Names with a colon are interfaces and those starting with "usb" are root hubs; neither
        // is a device to examine.
        if (device.contains(QLatin1Char(':')) || device.startsWith(QLatin1String("usb")))
            continue;
        bool storage = false;
        // The storage class is looked for on the interfaces, since a device may have several with
        // different classes. The colon in the prefix keeps "1-2" from matching "1-2.3:1.0".
        for (const QString& interface : entries) {
            if (interface.startsWith(device + QLatin1Char(':'))
                && readSmall(folder + QLatin1Char('/') + interface + QStringLiteral("/bInterfaceClass")) == "08")
                storage = true;
        }
        const qsizetype dot = device.lastIndexOf(QLatin1Char('.'));
        if (!storage || dot < 0)
            continue; // a device on a root port sits behind no hub
        // Cutting at the last dot gives the nearest hub in a chain: "1-2.3.4" leads to "1-2.3".
        const QString parent = device.left(dot);
        if (!isHub(parent))
            continue;
        const QString product = QString::fromUtf8(readSmall(folder + QLatin1Char('/') + parent + QStringLiteral("/product")));
        result.insert(QStringLiteral("*any-usb*"), product.isEmpty() ? QStringLiteral("USB hub") : product);
    }
    return result;
}

// Goes from the block device to its drive object and reads the SMART properties there. Expects the
// name of a physical device; readDrives resolves mapped ones first.
std::optional<QString> smartStatus(const QString& deviceName)
{
    if (!DiskService::isAvailable())
        return std::nullopt;
    const QVariant drive = DiskService::property(DiskService::blockPath(deviceName),
                                                 QString::fromLatin1(DiskService::blockInterface), QStringLiteral("Drive"));
    const QString drivePath = drive.value<QDBusObjectPath>().path();
    // The disk service gives "/" as the path when a block device belongs to no drive.
    if (drivePath.isEmpty() || drivePath == QLatin1String("/"))
        return std::nullopt;
    const QString ata = QStringLiteral("org.freedesktop.UDisks2.Drive.Ata");
    const QVariant supported = DiskService::property(drivePath, ata, QStringLiteral("SmartSupported"));
    // No answer is kept apart from the answer no: the first gives nothing, the second "Not
    // Supported".
    if (!supported.isValid())
        return std::nullopt;
    if (!supported.toBool())
        return QStringLiteral("Not Supported");
    // Asked before SmartEnabled, so a reported failure is shown even when SMART is also reported
    // as off.
    if (DiskService::property(drivePath, ata, QStringLiteral("SmartFailing")).toBool())
        return QStringLiteral("Failing");
    if (!DiskService::property(drivePath, ata, QStringLiteral("SmartEnabled")).toBool())
        return QStringLiteral("Disabled");
    return QStringLiteral("Verified");
}

QString blockDeviceName(int major, int minor, const QString& root)
{
    const QFileInfo link(prefixed(root, QStringLiteral("/sys/dev/block/%1:%2").arg(major).arg(minor)));
    if (!link.exists())
        return {};
    // The entry is a link into the device tree whose last folder carries the name, so "8:17" can
    // lead to "sdb1".
    return QFileInfo(link.canonicalFilePath()).fileName();
}

// Decodes the ATA standby value, whose unit changes with its range. 0 means no timer; 120 is 120
// times 5 seconds, so 10 minutes; 242 is 2 times 30, so 60 minutes. Values without a fixed length,
// such as 253, give nothing.
std::optional<int> standbyTimerMinutes(int encoded)
{
    // Rounds up, so a short timer never becomes 0, which would read as off: 5 seconds give 64 / 60
    // = 1, and the 21 minutes 15 seconds of value 255 give 22.
    const auto minutes = [](int seconds) { return (seconds + 59) / 60; };
    if (encoded == 0)
        return 0;
    if (encoded >= 1 && encoded <= 240)
        return minutes(encoded * 5);
    if (encoded >= 241 && encoded <= 251)
        return (encoded - 240) * 30;
    if (encoded == 252)
        return 21;
    if (encoded == 255)
        return minutes(21 * 60 + 15);
    return std::nullopt;
}

std::optional<int> serviceStandbyMinutes(const QString& deviceName)
{
    if (deviceName.isEmpty() || !DiskService::isAvailable())
        return std::nullopt;
    const QVariant drive = DiskService::property(DiskService::blockPath(deviceName),
                                                 QString::fromLatin1(DiskService::blockInterface), QStringLiteral("Drive"));
    const QString drivePath = drive.value<QDBusObjectPath>().path();
    if (drivePath.isEmpty() || drivePath == QLatin1String("/"))
        return std::nullopt;
    const QVariantMap configuration = DiskService::toMap(
        DiskService::property(drivePath, QString::fromLatin1(DiskService::driveInterface), QStringLiteral("Configuration")));
    // The setting is absent when none was configured. That gives nothing instead of 0, so
    // disksleepMinutes goes on to the USB setting.
    const QVariant standby = configuration.value(QStringLiteral("ata-pm-standby"));
    bool ok = false;
    const int encoded = standby.toInt(&ok);
    if (!standby.isValid() || !ok)
        return std::nullopt;
    return standbyTimerMinutes(encoded);
}

std::optional<int> autosuspendMinutes(const QString& deviceName, const QString& root)
{
    // The id of a drive can be a mount point; a slash would lead the path below out of the block
    // folder.
    if (deviceName.isEmpty() || deviceName.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString sysRoot = prefixed(root, QStringLiteral("/sys"));
    // Resolving the link gives the full path through the device tree, whose parent folders are the
    // devices above this one. A device that doesn't exist gives an empty path, and the loop is not
    // entered.
    QString folder = QFileInfo(prefixed(root, QStringLiteral("/sys/class/block/") + deviceName)).canonicalFilePath();
    // Up from the block device to the USB device it sits on: the first
    // folder with a USB vendor id (an interface folder has none).
    while (!folder.isEmpty() && folder.startsWith(sysRoot) && folder != sysRoot) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor"))) {
            const QByteArray control = readSmall(folder + QStringLiteral("/power/control"));
            if (control == "on")
                return 0;
            // Neither "on" nor "auto" means the file couldn't be read or understood, so the state
            // stays unknown.
            if (control != "auto")
                return std::nullopt;
            bool ok = false;
            const qint64 delayMs = readSmall(folder + QStringLiteral("/power/autosuspend_delay_ms")).toLongLong(&ok);
            if (!ok)
                return std::nullopt;
            if (delayMs < 0) // a negative delay keeps the device awake
                return 0;
            // Rounds up to minutes and keeps at least 1, because 0 stands for off: 2000 ms give
            // 61999 / 60000 = 1, and a delay of 0 ms also becomes 1.
            return int(qBound(qint64(1), (delayMs + 59'999) / 60'000, qint64(1'000'000)));
        }
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        folder = slash > 0 ? folder.left(slash) : QString();
    }
    return std::nullopt;
}

std::optional<int> disksleepMinutes(const QString& deviceName,
                                    const std::function<std::optional<int>(const QString&)>& serviceMinutes,
                                    const QString& root)
{
    if (serviceMinutes) {
        // A timer of 0 is an answer too and ends the search; only a missing one leads to the USB
        // setting.
        if (const auto timer = serviceMinutes(deviceName))
            return timer;
    }
    return autosuspendMinutes(deviceName, root);
}

// The shortest sleep that is on decides. Of 0, nothing, 20 and 5 the result goes from 0 to 20 to
// 5. It is 0 when the known readings hold no positive one, and nothing when no reading is known.
std::optional<int> machineDisksleep(const QList<std::optional<int>>& readings)
{
    std::optional<int> result;
    for (const auto& reading : readings) {
        if (!reading)
            continue;
        if (!result || (*reading > 0 && (*result == 0 || *reading < *result)))
            result = reading;
    }
    return result;
}

// Follows the "slaves" folders down from a mapped device, for example from "dm-0" to "sda2". Where
// several devices lie below, the first by name is taken; a device without any is returned
// unchanged.
QString backingDevice(const QString& deviceName, const QString& root)
{
    QString device = deviceName;
    // A bound on the depth: LVM on LUKS on RAID is three.
    for (int depth = 0; depth < 8 && !device.isEmpty() && !device.contains(QLatin1Char('/')); ++depth) {
        const QStringList slaves = QDir(prefixed(root, QStringLiteral("/sys/class/block/") + device + QStringLiteral("/slaves")))
                                       .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
        if (slaves.isEmpty())
            break;
        device = slaves.first();
    }
    return device;
}

std::optional<int> volumeDisksleep(const QString& deviceName, const QString& root)
{
    // A mapped device has no standby timer or USB parent of its own, so the question goes to the
    // device beneath it.
    return disksleepMinutes(backingDevice(deviceName, root), serviceStandbyMinutes, root);
}

QString volumeName(const QString& mountPoint)
{
    const QString name = QFileInfo(mountPoint).fileName();
    // "/media/Backup" gives "Backup"; for "/" the last part is empty, so the mount point itself
    // serves as the name.
    return name.isEmpty() ? mountPoint : name;
}

QList<DriveInfo> listDrives(const Sources& sources)
{
    QList<DriveInfo> drives;
    for (const MountEntry& mount : driveMounts(sources.mounts)) {
        const auto capacity = sources.capacity ? sources.capacity(mount.mountPoint) : std::nullopt;
        // A volume whose size can't be read, or is 0, is left out of the list.
        if (!capacity || capacity->first <= 0)
            continue;
        const BlockDevice device =
            sources.devices.value(QStringLiteral("%1:%2").arg(mount.major).arg(mount.minor));
        DriveInfo info;
        // The device name stays the same when the volume is mounted elsewhere, so it is preferred
        // as the id to the mount point.
        info.id = device.known && !device.name.isEmpty() ? device.name : mount.mountPoint;
        info.name = !device.label.isEmpty() ? device.label : volumeName(mount.mountPoint);
        info.mountPoint = mount.mountPoint;
        info.totalBytes = capacity->first;
        info.freeBytes = capacity->second;
        // The block's own type: an NTFS drive through ntfs-3g is "fuseblk"
        // in the mount table.
        info.fileSystemType = !device.fileSystemType.isEmpty() ? device.fileSystemType : mount.fileSystemType;
        info.fileSystem = fileSystemDescription(info.fileSystemType);
        const QString transport = device.transport.toLower();
        // Internal has to be shown: the device must be in the lsblk table, and a removable flag,
        // hotplug, a loop device, USB or FireWire each rule it out.
        info.isInternal = device.known && !device.removable && !device.hotplug && device.type != QLatin1String("loop")
            && transport != QLatin1String("usb") && transport != QLatin1String("ieee1394");
        info.isRemovable = device.removable || device.hotplug;
        info.isSolidState = device.known && !device.rotational;
        info.protocolName = !transport.isEmpty() ? protocolName(transport)
                            : info.isInternal   ? QStringLiteral("Internal")
                                                : QStringLiteral("Unknown");
        if (!info.isInternal && sources.hubs.contains(QStringLiteral("*any-usb*")))
            info.hubName = sources.hubs.value(QStringLiteral("*any-usb*"));
        if (device.known && sources.smart)
            info.smartStatus = sources.smart(device.name);
        drives.append(info);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Internal drives come first, then names without regard to case. The stable sort leaves equal
    // names in mount table order.
    std::stable_sort(drives.begin(), drives.end(), [&](const DriveInfo& a, const DriveInfo& b) {
        if (a.isInternal != b.isInternal)
            return a.isInternal;
        return collator.compare(a.name, b.name) < 0;
    });
    return drives;
}

// Blocks while lsblk runs and the disk service is asked about each known drive.
QList<DriveInfo> readDrives()
{
    Sources sources;
    sources.mounts = readMountInfo();
    sources.devices = readBlockDevices();
    sources.hubs = usbHubNames();
    sources.capacity = statCapacity;
    // SMART belongs to the disk, so a volume on an encrypted or LVM device is first traced to what
    // lies below it.
    sources.smart = [](const QString& device) { return smartStatus(backingDevice(device)); };
    return listDrives(sources);
}

} // namespace DriveProbes
