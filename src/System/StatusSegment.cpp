/*
 * Builds the tray title as a flat list of text pieces, in the fixed order CPU, memory, disk,
 * network. Each chosen reading adds a label and then a value with its severity, with a gap before
 * it if something precedes it. The formatting helpers pad values at the front to a minimum width,
 * so short and long figures take the same number of characters.
 */
#include "System/StatusSegment.h"

#include <cmath>

namespace {

// The width is a minimum: longer text is returned uncut.
QString padFront(QString text, int width)
{
    if (text.size() < width)
        text.prepend(QString(width - text.size(), QLatin1Char(' ')));
    return text;
}

QString fixed(double value, int decimals)
{
    return QString::asprintf(decimals == 0 ? "%.0f" : "%.1f", value);
}

} // namespace

QList<StatusSegment> StatusSegment::segments(const TelemetrySnapshot& snapshot,
                                              const std::optional<StorageSnapshot>& storage, Readings readings)
{
    QList<StatusSegment> list;
    // Checking the list rather than the flags keeps a gap from opening the title when earlier
    // readings are switched off.
    const auto separator = [&list] {
        if (!list.isEmpty())
            list.append({QStringLiteral("  "), Kind::label()});
    };
    if (readings.cpu) {
        const double cpu = snapshot.cpuUsage;
        // The unrounded fraction is compared, and a limit belongs to the worse level: exactly 0.5
        // is amber, exactly 0.8 red.
        const StatusSeverity s = cpu < 0.5 ? StatusSeverity::green
                                 : cpu < 0.8 ? StatusSeverity::amber
                                             : StatusSeverity::red;
        list.append({QStringLiteral("C"), Kind::label()});
        list.append({percentText(cpu), Kind::value(s)});
    }
    if (readings.ram) {
        separator();
        // A total below 1 avoids the division and reads as 0% used, which is green.
        const double fraction =
            snapshot.ramTotalBytes < 1 ? 0.0 : double(snapshot.ramUsedBytes) / double(snapshot.ramTotalBytes);
        const StatusSeverity s = fraction < 0.6 ? StatusSeverity::green
                                 : fraction < 0.85 ? StatusSeverity::amber
                                                   : StatusSeverity::red;
        list.append({QStringLiteral("M"), Kind::label()});
        list.append({percentText(fraction), Kind::value(s)});
    }
    if (readings.disk) {
        separator();
        list.append({QStringLiteral("D"), Kind::label()});
        if (!storage) {
            // Three spaces and the dash make four characters, the minimum width compactSize pads
            // to.
            list.append({QStringLiteral("   \u2014"), Kind::value(StatusSeverity::neutral)});
        } else {
            // A total below 1 counts as nothing free, so unlike memory it shows red.
            const double free =
                storage->totalBytes < 1 ? 0.0 : double(storage->freeBytes) / double(storage->totalBytes);
            const StatusSeverity s = free < 0.05 ? StatusSeverity::red
                                     : free < 0.15 ? StatusSeverity::amber
                                                   : StatusSeverity::green;
            list.append({compactSize(storage->freeBytes), Kind::value(s)});
        }
    }
    if (readings.network) {
        separator();
        list.append({QStringLiteral("\u2193"), Kind::label()});
        list.append({compactRate(snapshot.downloadBytesPerSecond), Kind::value(StatusSeverity::neutral)});
    }
    return list;
}

QString StatusSegment::percentText(double fraction)
{
    return QString::asprintf("%3d%%", TelemetrySnapshot::percentNumber(fraction));
}

QString StatusSegment::compactSize(qint64 bytes)
{
    const double g = double(std::max<qint64>(bytes, 0)) / 1073741824.0;
    QString text;
    // The unit changes at 1000, not 1024, so 1000 GiB is 0.98 TiB and shows as "1.0T". Negative
    // sizes were raised to 0 and give "  0G".
    if (g < 1000) {
        text = fixed(g, 0) + QLatin1Char('G');
    } else {
        const double t = g / 1024;
        text = fixed(t, t < 10 ? 1 : 0) + QLatin1Char('T');
    }
    return padFront(text, 4);
}

QString StatusSegment::compactRate(double bytesPerSecond)
{
    QString text;
    // Written as a negation so that NaN, for which every comparison is false, gives "0K" as
    // negative rates do.
    if (!(bytesPerSecond >= 0)) {
        text = QStringLiteral("0K");
    } else if (bytesPerSecond < 1048576.0) {
        text = fixed(bytesPerSecond / 1024, 0) + QLatin1Char('K');
    } else {
        const bool mega = bytesPerSecond < 1073741824.0;
        const double scaled = bytesPerSecond / (mega ? 1048576.0 : 1073741824.0);
        // One decimal is kept only below 10: 1572864 bytes per second is 1.5 and gives " 1.5M",
        // while 12 MiB per second gives "  12M".
        text = fixed(scaled, scaled < 10 ? 1 : 0) + QLatin1Char(mega ? 'M' : 'G');
    }
    return padFront(text, 5);
}
