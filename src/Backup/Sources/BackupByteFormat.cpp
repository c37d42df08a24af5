/*
 * Chooses a decimal unit within the range the caller allows, rounds to that unit's decimals and
 * writes the figure in the user's locale. Positive counts without a restricted range are passed to
 * QORFormat instead.
 */
#include "Backup/Sources/BackupByteFormat.h"

#include "App/Format/QORFormat.h"

#include <QLocale>

#include <cmath>

namespace BackupByteFormat {
namespace {

QString number(double value, int decimals)
{
    const QLocale locale;
    QString text = locale.toString(value, 'f', decimals);
    // Only decimals are trimmed: 1.50 becomes 1.5 and 2.00 becomes 2, while a whole 100 keeps its
    // zeros.
    if (decimals > 0) {
        const QString point = locale.decimalPoint();
        if (text.contains(point)) {
            while (text.endsWith(locale.zeroDigit()))
                text.chop(1);
            if (text.endsWith(point))
                text.chop(point.size());
        }
    }
    return text;
}

} // namespace

QString format(qint64 bytes, Units units)
{
    static const char* const names[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    const bool restricted = units != Units::any;
    const int lowest = units == Units::megabytesToGigabytes ? 2 : (restricted ? 1 : 0);
    const int highest = restricted ? 3 : 5;
    // Converted before abs, as the lowest qint64 has no positive counterpart.
    const double magnitude = std::abs(double(bytes));

    // Sizes in general read as everywhere else in the app.
    if (!restricted && bytes > 0)
        return QORFormat::bytes(bytes);
    if (!restricted && magnitude < 1000)
        return QLocale().toString(bytes) + QStringLiteral(" bytes");

    int unit = lowest;
    double scaled = double(bytes) / std::pow(1000.0, unit);
    // Move up while the rounded figure would read 1000 or more in this unit.
    while (unit < highest) {
        const int decimals = unit <= 1 ? 0 : (unit == 2 ? 1 : 2);
        const double factor = std::pow(10.0, decimals);
        // For 999960000 bytes, 999.96 MB rounds to 1000.0, so the unit moves up and the result is
        // "1 GB", not "1000 MB".
        if (std::round(std::abs(scaled) * factor) / factor < 1000)
            break;
        ++unit;
        scaled = double(bytes) / std::pow(1000.0, unit);
    }
    const int decimals = unit <= 1 ? 0 : (unit == 2 ? 1 : 2);
    // A few bytes never read as nothing.
    if (unit == 1 && bytes != 0 && std::abs(scaled) < 1)
        scaled = bytes > 0 ? 1 : -1;
    // Matters when megabytes are the lowest unit: 40000 bytes are 0.04 MB, shown as 0.1 MB.
    if (unit == 2 && bytes != 0 && std::abs(scaled) < 0.1)
        scaled = bytes > 0 ? 0.1 : -0.1;
    return number(scaled, decimals) + QLatin1Char(' ') + QLatin1String(names[unit]);
}

} // namespace BackupByteFormat
