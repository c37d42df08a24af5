/*
 * Reads rclone's JSON log lines and turns them into progress figures, display texts and a tally of
 * items the run left out. Each line is parsed on its own by objectLine(), and lines that are not
 * JSON objects have no effect. BackupProgress is used as a value: applying a line returns an
 * updated copy. RcloneLeftOut instead gathers state across calls to take(), which needs the lines
 * in log order because the end of the first attempt stops its counting. Its reason methods then
 * word what was gathered.
 */
#include "Backup/Runs/BackupProgress.h"

#include "App/Format/QORFormat.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "OS/JsonCodec.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>

#include <sys/stat.h>

namespace {

using os::json::Json;

// The first character is tested before parsing, so plain text costs little. A line cut off midway
// fails to parse and is treated like plain text.
std::optional<Json> objectLine(QStringView line)
{
    const QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.front() != QLatin1Char('{'))
        return std::nullopt;
    auto parsed = os::json::parse(trimmed.toUtf8());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

// An integral member that fits an int; anything else keeps the field.
void takeInt(const Json& stats, const char* key, int& field)
{
    const auto it = stats.find(key);
    if (it == stats.end() || !it->is_number_integer())
        return;
    // Unsigned values are read as such, since a very large one would turn negative as a signed
    // number. 3000000000 does not fit an int, so the field keeps its earlier value.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v <= std::uint64_t(std::numeric_limits<int>::max()))
            field = int(v);
        return;
    }
    const auto v = it->get<std::int64_t>();
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
        field = int(v);
}

// Any number, a fraction truncated; values beyond 64 bits are left out.
void takeInt64(const Json& stats, const char* key, qint64& field)
{
    const auto it = stats.find(key);
    if (it == stats.end() || !it->is_number())
        return;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v <= std::uint64_t(std::numeric_limits<qint64>::max()))
            field = qint64(v);
    } else if (it->is_number_integer()) {
        field = it->get<std::int64_t>();
    } else {
        // Converting a double outside the 64-bit range is undefined, so the bounds stay just
        // inside it; infinities and NaN are left out as well.
        const double v = it->get<double>();
        if (std::isfinite(v) && v > -9.2e18 && v < 9.2e18)
            field = qint64(std::trunc(v));
    }
}

void takeDouble(const Json& stats, const char* key, double& field)
{
    const auto it = stats.find(key);
    if (it != stats.end() && it->is_number())
        field = it->get<double>();
}

// Whole seconds of a count of seconds, kept within what the texts can show.
qint64 wholeSeconds(double seconds)
{
    // NaN, infinities and negative values become 0, which also keeps them away from the cast
    // below.
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    if (seconds >= 9.0e15)
        return qint64(9.0e15);
    return qint64(seconds);
}

} // namespace

// Members missing from the line keep their last value, so a line with partial statistics does not
// set the others back to zero.
BackupProgress BackupProgress::applyingLine(QStringView logLine) const
{
    const auto line = objectLine(logLine);
    if (!line)
        return *this;
    BackupProgress next = *this;
    const auto stats = line->find("stats");
    if (stats != line->end() && stats->is_object()) {
        takeInt(*stats, "transfers", next.filesDone);
        takeInt(*stats, "totalTransfers", next.filesTotal);
        takeInt64(*stats, "bytes", next.bytesDone);
        takeInt64(*stats, "totalBytes", next.bytesTotal);
        takeDouble(*stats, "speed", next.bytesPerSecond);
        takeInt(*stats, "checks", next.checksDone);
        takeInt(*stats, "totalChecks", next.checksTotal);
        takeInt(*stats, "listed", next.listedObjects);
        takeInt(*stats, "errors", next.errorCount);
        takeDouble(*stats, "elapsedTime", next.elapsedSeconds);
        // A null estimate clears the remaining time. A negative, fractional or oversized one
        // leaves the earlier estimate, which is why value starts at -1: takeInt does not touch it
        // when it rejects the number.
        if (const auto eta = stats->find("eta"); eta != stats->end()) {
            if (eta->is_null()) {
                next.secondsRemaining.reset();
            } else if (eta->is_number_integer()) {
                int value = -1;
                takeInt(*stats, "eta", value);
                if (value >= 0)
                    next.secondsRemaining = value;
            }
        }
        // Only the first running transfer is shown. Without one, the last file's name stays in
        // place.
        const auto transferring = stats->find("transferring");
        if (transferring != stats->end() && transferring->is_array() && !transferring->empty()) {
            const Json& first = transferring->front();
            if (first.is_object()) {
                if (const auto name = os::json::stringMember(first, "name")) {
                    next.currentFile = *name;
                    int percent = -1;
                    const auto p = first.find("percentage");
                    if (p != first.end() && p->is_number_integer()) {
                        takeInt(first, "percentage", percent);
                        next.currentFilePercent = percent;
                    } else {
                        // Otherwise the percentage of the previous file would stand beside the new
                        // name.
                        next.currentFilePercent.reset();
                    }
                }
            }
        }
    }
    // Read after the statistics, so a line's own object wins over the first transfer's name.
    if (const auto object = os::json::stringMember(*line, "object"); object && !object->isEmpty())
        next.currentFile = *object;
    return next;
}

BackupProgress BackupProgress::applyingText(QStringView logText) const
{
    BackupProgress progress = *this;
    // Lines are applied in order, the later figures replacing the earlier. Nothing carries a cut
    // line over to the next call, so the text should hold whole lines.
    for (const QStringView line : logText.tokenize(QLatin1Char('\n')))
        progress = progress.applyingLine(line);
    return progress;
}

bool BackupProgress::movedFrom(const BackupProgress& previous) const
{
    // Any difference counts, also a counter that falls. Elapsed time and speed are left out
    // because they can change while no file advances.
    return filesDone != previous.filesDone || bytesDone != previous.bytesDone || checksDone != previous.checksDone
           || listedObjects != previous.listedObjects;
}

QString BackupProgress::elapsedText() const
{
    // Fractions are cut, not rounded: 59.9 gives "59 s" and 3725 gives "1 h 2 min".
    const qint64 s = wholeSeconds(elapsedSeconds);
    if (s < 60)
        return QString::number(s) + QStringLiteral(" s");
    if (s < 3600)
        return QString::number(s / 60) + QStringLiteral(" min");
    return QString::number(s / 3600) + QStringLiteral(" h ") + QString::number((s / 60) % 60) + QStringLiteral(" min");
}

QString BackupProgress::remainingText() const
{
    if (!secondsRemaining || *secondsRemaining < 1)
        return QStringLiteral("\u2014");
    const int s = *secondsRemaining;
    if (s < 60)
        return QStringLiteral("under a minute");
    if (s < 3600)
        return QString::number(s / 60) + QStringLiteral(" min");
    // A rest of less than a minute would read "0 min", so it is dropped: 7230 gives "2 h", 7260
    // gives "2 h 1 min".
    if (s % 3600 <= 59)
        return QString::number(s / 3600) + QStringLiteral(" h");
    return QString::number(s / 3600) + QStringLiteral(" h ") + QString::number((s % 3600) / 60)
           + QStringLiteral(" min");
}

QString BackupProgress::filesText() const
{
    QString text = QORFormat::count(filesDone);
    if (filesTotal > 0)
        text += QStringLiteral(" / ") + QORFormat::count(filesTotal);
    return text;
}

QString BackupProgress::rateText() const
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // in the dash.
    if (!(bytesPerSecond > 0))
        return QStringLiteral("\u2014");
    return QORFormat::rate(bytesPerSecond);
}

std::optional<QString> BackupProgress::filesPerSecondText() const
{
    // Requiring more than a second avoids a division by zero and a rate drawn from almost no time;
    // NaN is turned away too.
    if (!(elapsedSeconds > 1) || filesDone <= 0)
        return std::nullopt;
    const double rate = filesDone / elapsedSeconds;
    // Rates from 1 up lose their fraction, slower ones keep a decimal: 25 files in 2 seconds give
    // "12 files/s", 30 files in 100 seconds give "0.3 files/s".
    if (rate >= 1)
        return QString::number(qint64(rate)) + QStringLiteral(" files/s");
    return QString::asprintf("%.1f files/s", rate);
}

// Despite the name, only lines of level "error" yield a text; those of level "warning" give
// nothing.
std::optional<QString> rcloneWarning(QStringView logLine)
{
    const auto line = objectLine(logLine);
    if (!line)
        return std::nullopt;
    const auto level = os::json::stringMember(*line, "level");
    if (!level || *level != QLatin1String("error"))
        return std::nullopt;
    const auto message = os::json::stringMember(*line, "msg");
    if (!message || message->isEmpty())
        return std::nullopt;
    return message;
}

// Builds on rcloneWarning(), so the same words in an info line do not count as a full destination.
bool rcloneDestinationFull(QStringView logLine)
{
    const auto message = rcloneWarning(logLine);
    return message
           && (message->contains(QLatin1String("no space left on device"), Qt::CaseInsensitive)
               || message->contains(QLatin1String("file too big for remaining disk space"))
               || message->contains(QLatin1String("disk quota exceeded"), Qt::CaseInsensitive));
}

std::optional<QString> rcloneCopiedFile(QStringView logLine)
{
    // Statistics and errors, most of the lines, are passed over unparsed.
    if (!logLine.contains(u"\"msg\":\"Copied ("))
        return std::nullopt;
    const auto line = objectLine(logLine);
    if (!line)
        return std::nullopt;
    const auto level = os::json::stringMember(*line, "level");
    const auto message = os::json::stringMember(*line, "msg");
    const auto object = os::json::stringMember(*line, "object");
    // The raw match above says nothing about the level or the object, so the parsed members are
    // checked in full.
    if (!level || *level != QLatin1String("info") || !message || !message->startsWith(QLatin1String("Copied ("))
        || !object || object->isEmpty())
        return std::nullopt;
    return object;
}

qint64 rcloneCopiedBytes(const QString& source, const QStringList& files)
{
    const QByteArray root = QFile::encodeName(QDir::cleanPath(source)) + '/';
    qint64 total = 0;
    for (const QString& file : files) {
        // lstat measures a link itself, not its target. A file that has gone since it was copied
        // adds nothing to the total.
        struct stat info {};
        if (::lstat((root + QFile::encodeName(file)).constData(), &info) == 0 && info.st_size > 0)
            total += info.st_size;
    }
    return total;
}

// Makes a file name fit to stand in a sentence. The result can lack characters and be cut short,
// so it is for display and cannot serve as a path.
QString rcloneShownName(const QString& name)
{
    constexpr qsizetype kMaxBytes = 160;
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        // Characters that turn the direction of the text or hide in it could
        // make the name read as another; line separators break the sentence.
        const bool hidden = (u >= 0x200b && u <= 0x200f) || (u >= 0x2028 && u <= 0x202e)
                            || (u >= 0x2060 && u <= 0x2069) || u == 0xfeff;
        // Quotation marks are dropped so that a name cannot close a quotation it is set in.
        const bool quote = u == u'"' || u == u'\\' || u == 0x201c || u == 0x201d || u == 0x201e;
        if (!control && !hidden && !quote)
            kept += c;
    }
    QByteArray bytes = kept.toUtf8();
    if (bytes.size() <= kMaxBytes)
        return kept;
    bytes.truncate(kMaxBytes);
    // Never half a character: a last character cut short goes whole.
    qsizetype lead = bytes.size() - 1;
    // Bytes of the form 10xxxxxx continue a character; going back over them finds its first byte,
    // which tells the full length.
    while (lead > 0 && (uchar(bytes.at(lead)) & 0xc0) == 0x80)
        --lead;
    const uchar first = uchar(bytes.at(lead));
    const qsizetype length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 1;
    // A three-byte character starting at byte 158 has only two bytes left within 160, so the text
    // is cut to 158. One starting at 157 is complete and stays.
    if (bytes.size() - lead < length)
        bytes.truncate(lead);
    return QString::fromUtf8(bytes) + QStringLiteral("\u2026");
}

RcloneLeftOut::RcloneLeftOut(const QString& source)
{
    const QString root = QDir::cleanPath(source);
    // "/home/a/" becomes ": open /home/a/". The closing slash keeps a neighbour such as "/home/ab"
    // from matching, and the root folder already ends in one. An empty source leaves the prefix
    // empty.
    if (!root.isEmpty())
        m_sourcePrefix = QStringLiteral(": open ") + root + (root.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"));
}

void RcloneLeftOut::take(QStringView logLine)
{
    // Most lines are statistics and copies: passed over before any parsing.
    const bool twin = logLine.contains(u"found in source - ignoring");
    // Once the first attempt is over nothing more is counted, since a retry would report the same
    // items again.
    if (!twin && (m_attemptOver || !logLine.contains(u"\"level\":\"error\"")))
        return;
    const auto line = objectLine(logLine);
    if (!line)
        return;
    const auto message = os::json::stringMember(*line, "msg");
    const auto object = os::json::stringMember(*line, "object");
    if (!message)
        return;
    if (twin) {
        // A file name may contain the words looked for above, so the parsed message has to equal
        // one of the two whole texts.
        const bool folder = *message == QLatin1String("Duplicate directory found in source - ignoring");
        if (m_attemptOver || !object || object->isEmpty()
            || (!folder && *message != QLatin1String("Duplicate object found in source - ignoring")))
            return;
        // Every twin raises the count, but only the first lends its name and kind to the reason.
        if (m_twins.count++ == 0) {
            m_twins.first = rcloneShownName(*object);
            m_twins.folder = folder;
        }
        return;
    }
    const auto level = os::json::stringMember(*line, "level");
    if (!level || *level != QLatin1String("error"))
        return;
    // rclone's closing line for the first attempt. It sums up errors already seen, so it only ends
    // the counting and is not an error of its own.
    if (message->startsWith(QLatin1String("Attempt 1/"))) {
        m_attemptOver = true;
        return;
    }
    // Said once a file failed; not an error of its own.
    if (message->startsWith(QLatin1String("not deleting ")))
        return;
    // The destination refused to create the file under its name: FAT says
    // "invalid argument", its FUSE driver "operation not permitted".
    if (object && !object->isEmpty() && message->startsWith(QLatin1String("Failed to copy: "))) {
        for (const char* refusal :
             {": operation not permitted", ": invalid argument", ": invalid or incomplete multibyte or wide character"}) {
            // The refusal must directly follow this file's own name: for "a:b.txt" the message has
            // to end in "a:b.txt: invalid argument".
            if (message->endsWith(*object + QLatin1String(refusal))) {
                if (m_refused.count++ == 0)
                    m_refused.first = rcloneShownName(*object);
                return;
            }
        }
    }
    if (takeUnreadable(*message, object))
        return;
    // Reached only by errors that none of the cases above explains.
    m_otherErrors = true;
}

// Only reading the source counts: a destination that refuses a write stays
// an error like any other.
bool RcloneLeftOut::takeUnreadable(const QString& message, const std::optional<QString>& object)
{
    if (!object || object->isEmpty() || !message.endsWith(QLatin1String(": permission denied")))
        return false;
    const bool file = message.contains(QLatin1String("failed to open source object: "));
    // The opening words do not tell which side was being read, so the source's path must appear as
    // well. With an empty prefix no folder error matches.
    const bool folder = !m_sourcePrefix.isEmpty() && message.startsWith(QLatin1String("failed to open directory "))
                        && message.contains(m_sourcePrefix);
    if (!file && !folder)
        return false;
    // Bounded: past this many names, items are counted as they come.
    constexpr qsizetype kSeenLimit = 100000;
    // A repeated item is still reported as handled; returning false would make take() record it as
    // another kind of error.
    if (m_unreadableSeen.contains(*object))
        return true;
    if (m_unreadableSeen.size() < kSeenLimit)
        m_unreadableSeen.insert(*object);
    // The count goes on after the list of shown names is full, so the reason can give the true
    // number beside a few examples.
    if (m_unreadableCount++ < ScheduledRunOutcome::unreadableNamesShown)
        m_unreadableShown << rcloneShownName(*object);
    return true;
}

std::optional<QString> RcloneLeftOut::caseTwinsReason() const
{
    // Nothing is returned when no twin was seen, so a reason is never worded around an empty name.
    // The two methods below follow the same rule.
    if (m_twins.count == 0)
        return std::nullopt;
    return ScheduledRunOutcome::caseTwinsReason(m_twins.first, m_twins.folder, QString::number(m_twins.count));
}

std::optional<QString> RcloneLeftOut::refusedNamesReason() const
{
    if (m_refused.count == 0)
        return std::nullopt;
    return ScheduledRunOutcome::refusedNamesReason(m_refused.first, QString::number(m_refused.count));
}

std::optional<QString> RcloneLeftOut::unreadableReason() const
{
    if (m_unreadableCount == 0)
        return std::nullopt;
    return ScheduledRunOutcome::unreadableItemsReason(m_unreadableShown, m_unreadableCount);
}
