/*
 * Cleans recognised text, works out sound levels and turns timed segments into SRT documents and
 * transcripts. The list functions take a list and return a new one without touching their input,
 * so a caller can chain them in the order it needs. Both the live caption roll and the segment
 * filter rest on the same test for non-speech. No function here keeps state of its own; only the
 * caption roll changes the object it is called on.
 */
#include "Speech/SubtitleSegment.h"

#include <QChar>

#include <cmath>

// The result serves for comparing lines, not for showing them: "Yes, sir…" becomes "yes, sir",
// with the inner comma kept. Text made only of the stripped marks gives an empty string, which
// callers must not take for a match.
QString SpeechText::normalisedForRepeats(const QString& text)
{
    QString s = text.toLower().trimmed();
    const auto strip = [](QChar c) {
        return c == u'.' || c == u',' || c == u'!' || c == u'?' || c == QChar(0x2026) || c == u'-';
    };
    qsizetype from = 0, to = s.size();
    while (from < to && strip(s.at(from)))
        ++from;
    while (to > from && strip(s.at(to - 1)))
        --to;
    return s.mid(from, to - from);
}

bool isNonSpeechText(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return true;
    // A line such as "♪ ♪" or "..." holds nothing but marks; a single other character ends the
    // search.
    bool allMarks = true;
    for (const QChar c : t) {
        if (!(c == QChar(0x266A) || c == QChar(0x266B) || c == u'*' || c == u'-' || c == u'_' || c == u'.' ||
              c == u' ')) {
            allMarks = false;
            break;
        }
    }
    if (allMarks)
        return true;
    // Only the two ends are tested, so "[Music]" and "(laughs)" count as non-speech whatever
    // stands between the brackets.
    return (t.startsWith(u'[') && t.endsWith(u']')) || (t.startsWith(u'(') && t.endsWith(u')')) ||
           (t.startsWith(u'*') && t.endsWith(u'*'));
}

float rmsLevel(const float* samples, std::size_t count)
{
    // Keeps the division below from being 0 / 0, which would give NaN.
    if (count == 0)
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return float(std::sqrt(sum / double(count)));
}

float rmsLevel(const QList<float>& samples) { return rmsLevel(samples.constData(), std::size_t(samples.size())); }

bool CaptionRoll::append(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || isNonSpeechText(t))
        return false;
    // Letter case is ignored but punctuation counts here: after "Hello", "hello" is dropped while
    // "Hello." is added as a new line.
    if (!lines.isEmpty() && lines.last().compare(t, Qt::CaseInsensitive) == 0)
        return false;
    lines.append(t);
    // With maxLines at 2, adding C to A and B leaves B and C. The test for an empty list keeps
    // removeFirst valid even if maxLines is negative.
    while (lines.size() > maxLines && !lines.isEmpty())
        lines.removeFirst();
    return true;
}

QList<SubtitleSegment> SubtitleSegment::droppingNonSpeech(const QList<SubtitleSegment>& segments)
{
    QList<SubtitleSegment> kept;
    for (const SubtitleSegment& s : segments) {
        if (!isNonSpeechText(s.text))
            kept.append(s);
    }
    return kept;
}

// Each segment is compared with the last one kept, so a whole chain of repeats folds into its
// first segment, which keeps its id, text and start. "Yes." at 0–2 followed by "yes" at 2–5
// becomes "Yes." at 0–5. Lines that normalise to nothing are never merged.
QList<SubtitleSegment> SubtitleSegment::collapsingRepeats(const QList<SubtitleSegment>& segments)
{
    QList<SubtitleSegment> out;
    for (const SubtitleSegment& s : segments) {
        const QString norm = SpeechText::normalisedForRepeats(s.text);
        if (!out.isEmpty() && !norm.isEmpty() && norm == SpeechText::normalisedForRepeats(out.last().text)) {
            // The larger end is taken because a repeat may end before the segment it joins.
            out.last().end = std::max(out.last().end, s.end);
            continue;
        }
        out.append(s);
    }
    return out;
}

QList<SubtitleSegment> SubtitleSegment::shifted(const QList<SubtitleSegment>& segments, double offset)
{
    if (offset == 0)
        return segments;
    QList<SubtitleSegment> out;
    for (SubtitleSegment s : segments) {
        const double end = s.end + offset;
        // With an offset of -5, a segment at 1–4 would end at -1 and is dropped, while one at 3–7
        // becomes 0–2. Written as a negation, the test also drops an end that is NaN.
        if (!(end > 0))
            continue;
        s.start = std::max(0.0, s.start + offset);
        s.end = end;
        out.append(s);
    }
    return out;
}

QString SubtitleSegment::srtTimestamp(double seconds, const QString& separator)
{
    if (std::isnan(seconds) || seconds < 0)
        seconds = 0;
    // Rounding to whole milliseconds comes before the split, so a carry reaches every field:
    // 59.9996 gives 60000 ms and "00:01:00,000". Likewise 3661.5 gives "01:01:01,500".
    const qint64 ms = qint64(std::round(seconds * 1000.0)); // halves away from zero
    const qint64 hours = ms / 3600000;
    const qint64 minutes = (ms / 1000 - hours * 3600) / 60;
    const qint64 secs = (ms / 1000) % 60;
    const qint64 millis = ms % 1000;
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(millis, 3, 10, QLatin1Char('0'));
}

QString SubtitleSegment::srtDocument(const QList<SubtitleSegment>& segments)
{
    QStringList blocks;
    int number = 0;
    for (const SubtitleSegment& s : segments) {
        const QString text = s.text.trimmed();
        if (text.isEmpty())
            continue;
        // Counted only for segments that are written, so the numbers run from 1 without gaps when
        // blank ones are skipped.
        ++number;
        blocks.append(QString::number(number) + u'\n' + srtTimestamp(s.start, QStringLiteral(",")) +
                      QStringLiteral(" --> ") + srtTimestamp(s.end, QStringLiteral(",")) + u'\n' + text);
    }
    if (blocks.isEmpty())
        return {};
    return blocks.join(QStringLiteral("\n\n")) + u'\n';
}

QString SubtitleSegment::plainTranscript(const QList<SubtitleSegment>& segments)
{
    QStringList lines;
    for (const SubtitleSegment& s : segments) {
        const QString text = s.text.trimmed();
        if (!text.isEmpty())
            lines.append(text);
    }
    return lines.join(u'\n');
}

QList<SubtitleSpeed> SubtitleOptions::allSpeeds()
{
    const auto all = os::allCases<SubtitleSpeed>();
    return {all.cbegin(), all.cend()};
}

QList<SubtitleLanguage> SubtitleOptions::allLanguages()
{
    const auto all = os::allCases<SubtitleLanguage>();
    return {all.cbegin(), all.cend()};
}

QString SubtitleOptions::displayName(SubtitleLanguage language)
{
    // There is no default case, so a compiler that checks enum switches can point out a language
    // added without a name. The return below serves values outside the enum.
    switch (language) {
    case SubtitleLanguage::autoDetect: return QStringLiteral("Auto-detect");
    case SubtitleLanguage::tamil: return QStringLiteral("Tamil");
    case SubtitleLanguage::hindi: return QStringLiteral("Hindi");
    case SubtitleLanguage::telugu: return QStringLiteral("Telugu");
    case SubtitleLanguage::malayalam: return QStringLiteral("Malayalam");
    case SubtitleLanguage::kannada: return QStringLiteral("Kannada");
    case SubtitleLanguage::bengali: return QStringLiteral("Bengali");
    case SubtitleLanguage::marathi: return QStringLiteral("Marathi");
    case SubtitleLanguage::urdu: return QStringLiteral("Urdu");
    case SubtitleLanguage::english: return QStringLiteral("English");
    }
    return {};
}
