#include "YTDLPProgressParser.h"

#include <QRegularExpression>

#include <algorithm>

std::optional<YTDLPProgress> YTDLPProgressParser::parse(const QString& line) const
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    YTDLPProgress reading;
    if (trimmed.contains(QLatin1String("Destination:"))) {
        reading.destination = trimmed;
        return reading;
    }
    if (trimmed.startsWith(QLatin1String("[Merger]")) || trimmed.startsWith(QLatin1String("[ExtractAudio]"))) {
        reading.statusLine = trimmed;
        return reading;
    }

    static const QRegularExpression progress(
        QStringLiteral(R"(\[download\]\s+([0-9]+(?:\.[0-9]+)?)%.*?at\s+([^\s]+)\s+ETA\s+([^\s]+))"));
    const QRegularExpressionMatch match = progress.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // QString::toDouble always reads the C form (a point), whatever the locale.
    const double percent = match.captured(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    // More than the whole when the size was misstated; the bar shows at most all of it.
    reading.percent = std::min(percent, 100.0);
    reading.speed = match.captured(2);
    reading.eta = match.captured(3);
    return reading;
}
