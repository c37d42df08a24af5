#pragma once
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

// Tells a clean eject from a drive pulled out by the order of what the
// system reports, never by looking at the device afterwards (by then a
// pulled drive may have been unmounted and an ejected one powered off).
//
// An unmount reported while the device is still there is an eject; the
// device going while its volume is still mounted is a disconnect. Where the
// disk service knows the device, its own signals decide, because they come
// in the order it saw the changes; the mount table then only says a volume
// has gone and waits for them. For other devices the mount table's change
// and the kernel's remove event decide in the order they arrive.
class RemovalOrder {
public:
    enum class Verdict { ejected, disconnected };
    struct Outcome {
        QString mountPoint;
        Verdict verdict = Verdict::ejected;
        bool operator==(const Outcome&) const = default;
    };

    // A volume appeared in the mount table. `device` is the kernel's name
    // ("sdb1"), `drive` the service's drive object (may be empty);
    // `serviceKnows` says the disk service reports on this device.
    void mounted(const QString& mountPoint, const QString& device, const QString& drive, bool serviceKnows);
    // The volume is no longer in the mount table.
    QList<Outcome> mountGone(const QString& mountPoint);
    // The disk service's mount points of the device changed: it is now
    // mounted only at `stillMounted` (none: not at all).
    QList<Outcome> serviceMountPoints(const QString& device, const QStringList& stillMounted = {});
    // The disk service removed the device's object, or the drive's.
    QList<Outcome> serviceDeviceRemoved(const QString& device);
    QList<Outcome> serviceDriveRemoved(const QString& drive);
    // The kernel's remove event for a block device.
    QList<Outcome> kernelDeviceRemoved(const QString& device);

    bool isTracking(const QString& mountPoint) const { return m_volumes.contains(mountPoint); }

private:
    struct Volume {
        QString device;
        QString drive;
        bool serviceKnows = false;
        bool inTable = true;  // still listed in the mount table
        bool decided = false; // its outcome was given
    };
    QList<Outcome> removed(const std::function<bool(const Volume&)>& matches);
    void forgetIfDone(const QString& mountPoint);

    QHash<QString, Volume> m_volumes; // by mount point
};
