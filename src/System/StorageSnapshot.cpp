/*
 * Reads a volume's capacity and reduces it to total and free bytes, with the choice of figures
 * kept in a separate function that touches no file system.
 */
#include "System/StorageSnapshot.h"

#include "OS/Files.h"

std::optional<StorageSnapshot> StorageSnapshot::read(const QString& path)
{
    const auto space = os::Files::volumeSpace(path);
    if (!space)
        return std::nullopt;
    // A total of 0 is passed on as absent, so the caller gets nothing instead of a snapshot with
    // no capacity.
    std::optional<qint64> total;
    if (space->totalBytes > 0)
        total = space->totalBytes;
    // No separate figure for important usage exists here: the space left to
    // unprivileged users is the answer.
    return fromCapacities(total, std::nullopt, space->availableBytes);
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
