#include "System/StorageSnapshot.h"

#include <QFile>

#include <sys/statvfs.h>

std::optional<StorageSnapshot> StorageSnapshot::read(const QString& path)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    const qint64 unit = qint64(info.f_frsize ? info.f_frsize : info.f_bsize);
    std::optional<qint64> total;
    if (info.f_blocks > 0)
        total = qint64(info.f_blocks) * unit;
    // No separate figure for important usage exists here: the space left to
    // unprivileged users is the answer.
    return fromCapacities(total, std::nullopt, qint64(info.f_bavail) * unit);
}

std::optional<StorageSnapshot> StorageSnapshot::fromCapacities(std::optional<qint64> total,
                                                               std::optional<qint64> important,
                                                               std::optional<qint64> available)
{
    if (!total)
        return std::nullopt;
    StorageSnapshot snapshot;
    snapshot.totalBytes = *total;
    if (important && *important > 0)
        snapshot.freeBytes = *important;
    else
        snapshot.freeBytes = available.value_or(0);
    return snapshot;
}
