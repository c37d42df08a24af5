/*
 * Keeps one entry per mount point and turns each report of an unmount or removal into the verdicts
 * it settles. The first report that settles a volume sets its decided flag, so later reports give
 * no second verdict. An entry is erased once it is both decided and out of the mount table,
 * whichever comes first.
 */
#include "System/RemovalOrder.h"

#include <functional>

void RemovalOrder::mounted(const QString& mountPoint, const QString& device, const QString& drive, bool serviceKnows)
{
    // Inserting replaces an older entry, so a new mount at the same path starts undecided. With an
    // empty device name no service signal could be matched, so the volume is handled as one the
    // service does not know.
    m_volumes.insert(mountPoint, {device, drive, serviceKnows && !device.isEmpty(), true, false});
}

void RemovalOrder::forgetIfDone(const QString& mountPoint)
{
    const auto it = m_volumes.constFind(mountPoint);
    if (it != m_volumes.constEnd() && it->decided && !it->inTable)
        m_volumes.erase(it);
}

QList<RemovalOrder::Outcome> RemovalOrder::mountGone(const QString& mountPoint)
{
    const auto it = m_volumes.find(mountPoint);
    if (it == m_volumes.end())
        return {};
    it->inTable = false;
    QList<Outcome> result;
    // Without the service nothing else will speak for this volume: no
    // remove event came first, so it was unmounted while still there.
    if (!it->decided && !it->serviceKnows) {
        it->decided = true;
        result.append({mountPoint, Verdict::ejected});
    }
    // A volume the service knows but has not decided stays tracked here, waiting for its signal.
    forgetIfDone(mountPoint);
    return result;
}

QList<RemovalOrder::Outcome> RemovalOrder::serviceMountPoints(const QString& device, const QStringList& stillMounted)
{
    QList<Outcome> result;
    // Keys are collected first because forgetIfDone erases from the hash this loop is iterating.
    QStringList done;
    for (auto it = m_volumes.begin(); it != m_volumes.end(); ++it) {
        // With sdb1 mounted at /a and /b and only /b still mounted, just /a is reported as
        // ejected.
        if (it->decided || !it->serviceKnows || it->device != device
            || stillMounted.contains(it.key()))
            continue;
        it->decided = true;
        result.append({it.key(), Verdict::ejected});
        done.append(it.key());
    }
    for (const QString& key : done)
        forgetIfDone(key);
    return result;
}

QList<RemovalOrder::Outcome> RemovalOrder::removed(const std::function<bool(const Volume&)>& matches)
{
    QList<Outcome> result;
    QStringList done;
    for (auto it = m_volumes.begin(); it != m_volumes.end(); ++it) {
        if (it->decided || !matches(*it))
            continue;
        it->decided = true;
        result.append({it.key(), Verdict::disconnected});
        done.append(it.key());
    }
    for (const QString& key : done)
        forgetIfDone(key);
    return result;
}

QList<RemovalOrder::Outcome> RemovalOrder::serviceDeviceRemoved(const QString& device)
{
    return removed([&](const Volume& v) { return v.serviceKnows && v.device == device; });
}

QList<RemovalOrder::Outcome> RemovalOrder::serviceDriveRemoved(const QString& drive)
{
    // Without the check for an empty name, an empty argument would match every volume that has no
    // drive object.
    return removed([&](const Volume& v) { return v.serviceKnows && !drive.isEmpty() && v.drive == drive; });
}

QList<RemovalOrder::Outcome> RemovalOrder::kernelDeviceRemoved(const QString& device)
{
    // A device the service reports on is decided by the service's signals,
    // which keep their order; the kernel's event may overtake them.
    return removed([&](const Volume& v) { return !v.serviceKnows && v.inTable && v.device == device; });
}
