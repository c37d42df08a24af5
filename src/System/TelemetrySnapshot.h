#pragma once
#include <QString>
#include <QtGlobal>

// One sample of the live readings; every field stays zero when its reading
// failed or was not due.
struct TelemetrySnapshot {
    double cpuUsage = 0;        // fraction 0…1 of all processors since the previous sample
    qint64 ramUsedBytes = 0;
    qint64 ramTotalBytes = 0;
    double downloadBytesPerSecond = 0;
    double uploadBytesPerSecond = 0;

    bool operator==(const TelemetrySnapshot&) const = default;

    // "42%": clamped at 0, 100 from a fraction of 1 up, halves away from zero.
    static QString percentText(double fraction);
    // The whole percentage percentText shows: 42.
    static int percentNumber(double fraction);
    // Gibibytes without a unit: "16.0", "128".
    static QString gigabytesText(qint64 bytes);
    // "0 B/s", "12 KB/s", "5.0 MB/s", "3.0 GB/s" (steps of 1024).
    static QString rateText(double bytesPerSecond);
};
