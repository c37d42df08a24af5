/*
 * Judges a drive by fixed rules and condenses its removal history into one sentence. assess turns
 * the drive's figures into findings, which worstLevel reduces to a single level; disconnectSummary
 * builds its text from the counts of unexpectedRemovalCounts. All of it works on its arguments
 * alone and keeps no state.
 */
#include "System/DriveHealth.h"

#include <algorithm>
#include <cmath>

namespace DriveHealth {

QString percentText(double fraction)
{
    // Starting at 100 keeps huge fractions, and NaN, which fails the comparison, away from lround.
    long value = 100;
    if (fraction < 1)
        value = std::lround(std::max(fraction, 0.0) * 100.0);
    return QString::number(value) + QLatin1Char('%');
}

QList<Finding> assess(const DriveInfo& drive, std::optional<int> disksleepMinutes)
{
    QList<Finding> findings;
    const qint64 total = drive.totalBytes;
    // A total below 1 would divide by zero; it gives ratio 0 and is reported as critical with
    // "0%".
    const double ratio = total >= 1 ? double(drive.freeBytes) / double(total) : 0.0;
    // The limit is applied to the exact ratio, the text to the rounded one: 0.0796 is critical
    // although it reads "8% free".
    if (total < 1 || ratio < 0.08) {
        findings.append({Level::critical, QStringLiteral("Almost full \u2014 ") + percentText(ratio) + QStringLiteral(" free"),
                         QStringLiteral("Free space now. Below 8% an SSD slows sharply and sustained writes can time out.")});
    } else if (ratio < 0.15) {
        findings.append({Level::warning, QStringLiteral("Getting full \u2014 ") + percentText(ratio) + QStringLiteral(" free"),
                         QStringLiteral("Aim for 20% free to keep write speeds healthy.")});
    }
    // A missing reading and 0 both add nothing here: unknown is not taken for on.
    if (!drive.isInternal && disksleepMinutes && *disksleepMinutes > 0) {
        findings.append({Level::warning, QStringLiteral("Disk sleep is on (%1 min)").arg(*disksleepMinutes),
                         QStringLiteral("External drives often fail to wake and drop off the bus. Turn it off to rule "
                                        "it out: set the standby timeout to off in Disks \u203A Drive Settings (kept "
                                        "in /etc/udisks2), or keep the drive's USB autosuspend off (its power/control "
                                        "set to \"on\").")});
    }
    if (!drive.isInternal && drive.hubName) {
        findings.append({Level::warning, QStringLiteral("Connected through ") + *drive.hubName,
                         QStringLiteral("Hubs share power and bandwidth, and a hub reset drops every device at once. "
                                        "Try connecting directly to the computer.")});
    }
    if (!drive.isInternal
        && (drive.fileSystem.contains(QLatin1String("hfs"), Qt::CaseInsensitive)
            || drive.fileSystem.contains(QLatin1String("Mac OS Extended"), Qt::CaseInsensitive))) {
        findings.append({Level::good, QStringLiteral("Formatted HFS+"),
                         QStringLiteral("Btrfs has stronger integrity checking on SSDs. Worth converting after a "
                                        "verified backup.")});
    }
    // Any finding suppresses this one, even the HFS+ note, which is itself of level good.
    if (findings.isEmpty()) {
        findings.append({Level::good, QStringLiteral("Looks healthy"),
                         QStringLiteral("Space, connection and format all look fine.")});
    }
    return findings;
}

// An empty list counts as good.
Level worstLevel(const QList<Finding>& findings)
{
    for (const Finding& f : findings) {
        if (f.level == Level::critical)
            return Level::critical;
    }
    for (const Finding& f : findings) {
        if (f.level == Level::warning)
            return Level::warning;
    }
    return Level::good;
}

QHash<QString, int> unexpectedRemovalCounts(const QList<DriveEvent>& events, const QDateTime& since)
{
    QHash<QString, int> counts;
    for (const DriveEvent& event : events) {
        // An event exactly at `since` counts, and there is no upper limit on the date.
        if (event.kind == DriveEvent::Kind::unexpectedRemoval && event.date >= since)
            ++counts[event.volumeName];
    }
    return counts;
}

std::optional<QString> disconnectSummary(const QList<DriveEvent>& events, const QDateTime& since,
                                         const QDateTime& now)
{
    const QHash<QString, int> counts = unexpectedRemovalCounts(events, since);
    if (counts.isEmpty())
        return std::nullopt;
    // Whole days, cut off: 47 hours give 1 and 48 give 2. The text below shows anything under 2 as
    // "1 day".
    const qint64 days = since.msecsTo(now) / 1000 / 86400;
    QList<std::pair<QString, int>> pairs;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        pairs.append({it.key(), it.value()});
    // The hash has no fixed order, so without this sort the same events could give differently
    // ordered text.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QStringList texts;
    for (const auto& [name, count] : pairs)
        texts.append(QStringLiteral("%1: %2\u00D7").arg(name).arg(count));
    return QStringLiteral("Unexpected disconnects in the last %1 day%2 \u2014 %3")
        .arg(days >= 2 ? days : 1)
        .arg(days >= 2 ? QStringLiteral("s") : QString())
        .arg(texts.join(QStringLiteral(", ")));
}

} // namespace DriveHealth
