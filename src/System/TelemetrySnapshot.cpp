/*
 * Turns raw readings into short display text, sending NaN and negative fractions or rates to zero.
 */
#include "System/TelemetrySnapshot.h"

#include <cmath>

int TelemetrySnapshot::percentNumber(double fraction)
{
    // Written as a negated test because NaN fails each comparison; llround() is therefore not
    // reached with NaN.
    if (!(fraction > 0))
        return 0;
    return fraction >= 1 ? 100 : int(std::llround(fraction * 100));
}

QString TelemetrySnapshot::percentText(double fraction)
{
    return QString::number(percentNumber(fraction)) + u'%';
}

QString TelemetrySnapshot::gigabytesText(qint64 bytes)
{
    // Divides by 1024³, so 17179869184 bytes give 16 and read "16.0".
    const double g = double(bytes) / 1073741824.0;
    return QString::asprintf(g < 100 ? "%.1f" : "%.0f", g);
}

QString TelemetrySnapshot::rateText(double value)
{
    if (!(value > 0))
        value = 0;
    if (value < 1024)
        return QString::asprintf("%.0f B/s", value);
    if (value < 1048576)
        return QString::asprintf("%.0f KB/s", value / 1024);
    if (value < 1073741824)
        return QString::asprintf("%.1f MB/s", value / 1048576);
    return QString::asprintf("%.1f GB/s", value / 1073741824);
}
