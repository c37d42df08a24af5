/*
 * Follows one decoding pass: observe() keeps the latest lines for display, updateRate() smooths
 * how many seconds of work one second of audio costs, and remaining() turns that rate into the
 * time left. The caller must advance decodedThrough itself before updateRate(), because observe()
 * leaves it alone.
 */
#include "Speech/SubtitleDecodeTracker.h"

#include "Speech/SubtitleSegment.h"

#include <cmath>

void SubtitleDecodeTracker::observe(double start, double end, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (isNonSpeechText(trimmed))
        return;
    if (!recentLines.isEmpty()) {
        const QString norm = SpeechText::normalisedForRepeats(trimmed);
        Line& last = recentLines.last();
        // A line that repeats the last one stretches it and counts up, so a looping decoder
        // doesn't push the other lines out.
        if (!norm.isEmpty() && norm == SpeechText::normalisedForRepeats(last.text)) {
            last.end = std::max(last.end, end);
            ++last.repeats;
            return;
        }
    }
    Line line;
    line.start = start;
    line.end = end;
    line.text = trimmed;
    recentLines.append(line);
    while (recentLines.size() > maxLines)
        recentLines.removeFirst();
}

void SubtitleDecodeTracker::updateRate(double now)
{
    // No rate until 5 % of the audio is decoded, as startup time would distort it; this also keeps
    // the division below from zero.
    if (!(duration > 0) || !(decodedThrough >= 0.05 * duration))
        return;
    const double spent = std::max(now - passStart, 0.0);
    const double sample = spent / decodedThrough;
    smoothedRate = smoothedRate ? *smoothedRate + 0.3 * (sample - *smoothedRate) : sample;
    estimatedAt = now;
}

std::optional<double> SubtitleDecodeTracker::remaining(double now) const
{
    if (!smoothedRate)
        return std::nullopt;
    // At rate 0.5, with 600 s of audio, 200 s decoded and one more pass, this is 0.5 × (600 + 400)
    // = 500 s; 20 s after the estimate 480 s are left.
    const double total = *smoothedRate * (passesAfterThis * duration + std::max(duration - decodedThrough, 0.0));
    const double since = now - estimatedAt;
    const double left = since >= 0 ? total - since : total;
    if (std::isnan(left) || left < 0)
        return 0.0;
    return left;
}

QString SubtitleDecodeTracker::clockText(double seconds)
{
    const qint64 s = seconds > 0 ? qint64(seconds) : 0;
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString SubtitleDecodeTracker::remainingText(double seconds)
{
    if (seconds < 60)
        return QStringLiteral("under a minute left");
    // 3570 s is 59.5 minutes, which rounds to 60 and so reads "about 1 h left".
    qint64 m = qint64(std::round(seconds / 60));
    if (m < 1)
        m = 1;
    if (m <= 59)
        return QStringLiteral("about %1 min left").arg(m);
    const qint64 h = m / 60, r = m % 60;
    if (r == 0)
        return QStringLiteral("about %1 h left").arg(h);
    return QStringLiteral("about %1 h %2 min left").arg(h).arg(r);
}

QString SubtitleDecodeTracker::Line::displayText() const
{
    if (repeats < 2)
        return clockText(start) + QStringLiteral("  ") + text;
    const QString a = clockText(start), b = clockText(end);
    const QString label = a == b ? a : a + QChar(0x2013) + b;
    return label + QStringLiteral("  ") + text + QStringLiteral("  ") + QChar(0x00D7) + QString::number(repeats);
}
