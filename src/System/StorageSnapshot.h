#pragma once
#include <QString>
#include <QtGlobal>

#include <optional>

// Capacity of the volume that holds a path; read afresh on every call.
struct StorageSnapshot {
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;

    bool operator==(const StorageSnapshot&) const = default;

    // Nothing when the volume's total capacity cannot be read (a missing
    // path, or a pseudo file system without one). Free space is what an
    // ordinary user may still write.
    static std::optional<StorageSnapshot> read(const QString& path);

    // The choice of figures: nothing without a total; the important-usage
    // figure when above 0, else the plain available figure, else 0.
    static std::optional<StorageSnapshot> fromCapacities(std::optional<qint64> total,
                                                         std::optional<qint64> availableForImportantUsage,
                                                         std::optional<qint64> available);
};
