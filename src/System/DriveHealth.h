#pragma once
#include "OS/RawEnum.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One mounted volume as the Drives page shows it.
struct DriveInfo {
    QString id;         // the device name ("sdb1") when known, else the mount point
    QString name;
    QString mountPoint;
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;
    QString fileSystem;   // "ext4", "FAT32", … or "Unknown"
    QString fileSystemType; // the block's own type ("vfat", "ntfs", "btrfs", …), else the mount table's
    QString protocolName; // "USB", "SATA", "NVMe", …; else "Internal" or "Unknown"
    bool isInternal = false;
    bool isRemovable = false;
    bool isSolidState = false;
    std::optional<QString> hubName;
    std::optional<QString> smartStatus;

    bool operator==(const DriveInfo&) const = default;
};

// One change of a volume, kept in the connection history.
struct DriveEvent {
    enum class Kind { mounted, unmounted, unexpectedRemoval };
    QUuid id;
    QDateTime date;
    Kind kind = Kind::mounted;
    QString volumeName;

    bool operator==(const DriveEvent&) const = default;
};

template <>
struct os::RawEnum<DriveEvent::Kind> {
    static constexpr std::pair<DriveEvent::Kind, std::string_view> table[] = {
        {DriveEvent::Kind::mounted, "mounted"},
        {DriveEvent::Kind::unmounted, "unmounted"},
        {DriveEvent::Kind::unexpectedRemoval, "unexpectedRemoval"},
    };
};

// The rules that judge a drive and summarise its disconnects.
namespace DriveHealth {

enum class Level { good, warning, critical };

struct Finding {
    Level level = Level::good;
    QString headline;
    QString advice;
    bool operator==(const Finding&) const = default;
};

// Never empty: space, disk sleep, hub, format, else "Looks healthy".
QList<Finding> assess(const DriveInfo& drive, std::optional<int> disksleepMinutes);
Level worstLevel(const QList<Finding>& findings);
// "8%": halves away from zero, 0 below 0, 100 from 1 up.
QString percentText(double fraction);
QHash<QString, int> unexpectedRemovalCounts(const QList<DriveEvent>& events, const QDateTime& since);
// "Unexpected disconnects in the last 7 days — Backup: 3×, Photos: 1×", or
// nothing when the window holds no unexpected removal. Equal counts are
// ordered by name.
std::optional<QString> disconnectSummary(const QList<DriveEvent>& events, const QDateTime& since,
                                         const QDateTime& now);

} // namespace DriveHealth
