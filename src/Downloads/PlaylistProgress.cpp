/*
 * Turns yt-dlp's output, line by line, into the state of each entry of a playlist. apply() is fed
 * the lines in order: a counter line closes the running entry and makes another one current, and
 * the error, completion and destination lines that follow are credited to that current entry.
 * Percent readings come separately through updatePercent(), and finish() settles what is left once
 * the run ends. reset() prepares the same entries for another run.
 */
#include "PlaylistProgress.h"
#include "Downloads/BrowserSignIn.h"
#include "OS/Files.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

namespace {
// Trims spaces and tabs only, as the playlist lines are matched.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// "[download] 100% of 3.20KiB in 00:00:00 at 758.19KiB/s": a file done.
bool isFinishedLine(const QString& line)
{
    // The closing " in " with a duration is required, so a progress reading that shows 100% with a
    // speed and an ETA does not count as the end of a file.
    static const QRegularExpression finished(QStringLiteral(R"(^\[download\]\s+100(?:\.0+)?% of .+ in \S+)"));
    return finished.match(line).hasMatch();
}

// Positions count from 0 and the shown number from 1: position 0 gives "Item 1".
QString placeholderTitle(int position) { return QStringLiteral("Item ") + QString::number(position + 1); }
} // namespace

PlaylistProgress::PlaylistProgress(const QString& title, const QStringList& itemTitles)
    : title(title)
{
    // Entries made here count as named, so a later "Destination:" line does not replace their
    // titles.
    for (int i = 0; i < itemTitles.size(); ++i)
        entries.append(Entry{i, itemTitles.at(i), true, Entry::State::waiting, 0, {}});
}

std::optional<std::pair<int, int>> PlaylistProgress::parseItemCounter(const QString& line)
{
    // Nine digits at most keep both numbers within an int, so toInt() cannot overflow. The anchors
    // at both ends make the whole line match.
    static const QRegularExpression counter(
        QStringLiteral(R"(^\[[A-Za-z0-9_:+-]+\] Downloading (?:item|video) (\d{1,9}) of (\d{1,9})\s*$)"));
    const QRegularExpressionMatch match = counter.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const int n = match.captured(1).toInt();
    const int m = match.captured(2).toInt();
    // Rejects counters such as "0 of 5" and "6 of 5"; callers may rely on 1 <= N <= M.
    if (n < 1 || m < n)
        return std::nullopt;
    return std::make_pair(n, m);
}

std::optional<QString> PlaylistProgress::errorText(const QString& line)
{
    static const QLatin1String mark("ERROR:");
    if (!line.startsWith(mark))
        return std::nullopt;
    // A drive that ran out of room is told as such, not in Python's words.
    if (BrowserSignIn::saysDriveIsFull(line))
        return os::Files::writeFailure(ENOSPC);
    return BrowserSignIn::withoutReportBoilerplate(line.mid(mark.size()));
}

QString PlaylistProgress::entryName(const QString& destination)
{
    const QString name = QFileInfo(destination).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is no extension, so ".name" stays whole. "Song.f137.mp4" becomes
    // "Song.f137" here and "Song" once the format suffix is removed.
    QString base = dot > 0 ? name.left(dot) : name;
    static const QRegularExpression formatSuffix(QStringLiteral(R"(\.f\d+$)"));
    base.remove(formatSuffix);
    return base;
}

void PlaylistProgress::apply(const QString& line)
{
    static const QLatin1String playlistMarker("[download] Downloading playlist:");
    // The first playlist name found is kept, and a title given at construction is never replaced.
    if (title.isEmpty()) {
        const qsizetype at = line.startsWith(playlistMarker) ? 0 : -1;
        if (at >= 0) {
            const QString name = trimSpacesAndTabs(line.mid(at + playlistMarker.size()));
            if (!name.isEmpty()) {
                title = name;
                return;
            }
        }
    }

    if (const auto counter = parseItemCounter(line)) {
        const auto [n, m] = *counter;
        // The next counter is the sign that the previous entry ended well. One already marked
        // failed stays failed, since finishCurrent() changes running entries alone.
        finishCurrent(Entry::State::done);
        // Past the limit there is no row to update; without a current entry, later lines are
        // ignored rather than credited to the wrong one.
        if (n > maxEntries) {
            current.reset();
            return;
        }
        // The list grows to the announced total at once, so "3 of 12" shows twelve rows, and
        // existing entries keep their titles. As N is at most M and the limit, index N - 1 exists
        // afterwards.
        while (entries.size() < std::min(m, maxEntries)) {
            const int position = int(entries.size());
            entries.append(Entry{position, placeholderTitle(position), false, Entry::State::waiting, 0, {}});
        }
        current = n - 1;
        entries[n - 1].state = Entry::State::running;
        entries[n - 1].percent = 0;
        return;
    }

    if (!current || *current < 0 || *current >= entries.size())
        return;
    Entry& entry = entries[*current];
    if (const auto error = errorText(line)) {
        // With one ordered stream an error line follows the lines of the
        // entry it belongs to, before the next entry's counter.
        entry.state = Entry::State::failed;
        entry.error = *error;
    } else if (line.contains(QLatin1String("has already been downloaded")) || isFinishedLine(line)) {
        // yt-dlp's closing line of a file counts as its last reading: a file
        // that came too fast for a speed ("Unknown B/s") gives no reading
        // before it, and must not end as failed when another entry fails.
        entry.percent = 100;
    } else if (!entry.named) {
        // The first destination names the entry. Later ones, such as the audio format after the
        // video, are skipped because `named` is then set.
        static const QLatin1String destinationMarker("Destination:");
        const qsizetype at = line.indexOf(destinationMarker);
        if (at >= 0) {
            const QString name = entryName(trimSpacesAndTabs(line.mid(at + destinationMarker.size())));
            if (!name.isEmpty()) {
                entry.title = name;
                entry.named = true;
            }
        }
    }
}

void PlaylistProgress::finishCurrent(Entry::State state)
{
    if (!current || *current < 0 || *current >= entries.size())
        return;
    Entry& entry = entries[*current];
    if (entry.state != Entry::State::running)
        return;
    entry.state = state;
    if (state == Entry::State::done)
        entry.percent = 100;
}

double PlaylistProgress::updatePercent(double percent)
{
    // Without a running current entry the reading is handed back as it came, unclamped, and
    // nothing is stored.
    if (!current || *current < 0 || *current >= entries.size())
        return percent;
    Entry& entry = entries[*current];
    if (entry.state != Entry::State::running)
        return percent;
    entry.percent = std::clamp(percent, 0.0, 100.0);
    return entry.percent;
}

void PlaylistProgress::finish(bool succeeded)
{
    bool done = succeeded;
    // A failed run can still have completed its current entry, for example when an earlier entry
    // caused the failure. A reading of 100 decides that, and must be looked at before
    // finishCurrent().
    if (!done && current && *current >= 0 && *current < entries.size())
        done = entries[*current].percent >= 100;
    finishCurrent(done ? Entry::State::done : Entry::State::failed);
    // Entries the run never reached are counted as failed, even when the run itself succeeded.
    for (Entry& entry : entries) {
        if (entry.state == Entry::State::waiting)
            entry.state = Entry::State::failed;
    }
}

void PlaylistProgress::reset()
{
    current.reset();
    partial = false;
    // Titles and the `named` flags survive, so names learned in the first run are kept for the
    // next.
    for (Entry& entry : entries) {
        entry.state = Entry::State::waiting;
        entry.percent = 0;
        entry.error.clear();
    }
}

int PlaylistProgress::doneCount() const
{
    return int(std::count_if(entries.begin(), entries.end(),
                             [](const Entry& e) { return e.state == Entry::State::done; }));
}

// Waiting and running entries are in neither count, so the two add up to the number of entries
// only once all are settled.
int PlaylistProgress::failedCount() const
{
    return int(std::count_if(entries.begin(), entries.end(),
                             [](const Entry& e) { return e.state == Entry::State::failed; }));
}
