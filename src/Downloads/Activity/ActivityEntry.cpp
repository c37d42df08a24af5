/*
 * Turns queue items, playlist entries and file downloads into rows of one shape, then shortens,
 * counts and describes groups of such rows. The constructors map the state of each kind of
 * download to the shared row state and derive title, percent and detail text from it. Group
 * functions work on those finished rows, except that the tally can also read playlist entries
 * directly. Nothing here keeps a link back to its input, so a row is a snapshot that must be built
 * again when the download moves on.
 */
#include "ActivityEntry.h"
#include "App/Format/QORFormat.h"

#include "Downloads/FileDownloadManager.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Cut off, not rounded: 99.9 gives "99%", so "100%" appears only once the value has reached 100.
QString wholePercent(double percent) { return QString::number(qint64(std::trunc(percent))) + QLatin1Char('%'); }

ActivityEntry::State rowState(const DownloadItemState& state)
{
    using K = ActivityEntry::State::Kind;
    switch (state.kind) {
    case DownloadItemState::Kind::queued: return {K::waiting, {}};
    case DownloadItemState::Kind::running: return {K::running, {}};
    case DownloadItemState::Kind::completed: return {K::done, {}};
    case DownloadItemState::Kind::cancelled: return {K::cancelled, {}};
    case DownloadItemState::Kind::failed: return ActivityEntry::State::failed(state.message);
    }
    // Reached only by a value outside the enum; the default state is waiting.
    return {};
}
} // namespace

ActivityEntry::ActivityEntry(const DownloadItem& item)
    : id(QStringLiteral("m-") + uuidText(item.id))
    , state(rowState(item.state))
    , source{Source::Kind::media, item.id}
{
    // A queued item shows its link even when it has a title. Later the link still stands in while
    // the title is empty, is the downloading placeholder or merely repeats the address.
    const bool placeholderTitle = item.state.kind == DownloadItemState::Kind::queued || item.title.isEmpty()
        || item.title == QStringLiteral("Downloading…") || item.title == item.url;
    title = placeholderTitle ? linkLabel(item.url) : item.title;
    // A completed item counts as 100 whatever progress was last reported. Other states keep their
    // last progress, or 0 when there was none.
    percent = state.is(State::Kind::done) ? 100.0 : item.progressPercent.value_or(0.0);
    detail = itemDetail(item);
    // A remedy is carried over for failed items alone, so a row in another state offers none even
    // if the item still holds one.
    if (item.state.kind == DownloadItemState::Kind::failed)
        fix = item.fix;
}

ActivityEntry::State::Kind ActivityEntry::kindOf(PlaylistProgress::Entry::State state)
{
    switch (state) {
    case PlaylistProgress::Entry::State::waiting: return State::Kind::waiting;
    case PlaylistProgress::Entry::State::running: return State::Kind::running;
    case PlaylistProgress::Entry::State::done: return State::Kind::done;
    case PlaylistProgress::Entry::State::failed: return State::Kind::failed;
    }
    return State::Kind::waiting;
}

ActivityEntry::ActivityEntry(const PlaylistProgress::Entry& entry)
    : id(QStringLiteral("p-") + QString::number(entry.id))
    , title(entry.title)
    , percent(entry.percent)
    , detail(wholePercent(entry.percent))
    , source{Source::Kind::playlistItem, {}}
{
    switch (entry.state) {
    case PlaylistProgress::Entry::State::waiting:
    case PlaylistProgress::Entry::State::running:
    case PlaylistProgress::Entry::State::done: state = {kindOf(entry.state), {}}; break;
    case PlaylistProgress::Entry::State::failed: {
        // The entry's own reason, after plain advice when there is some.
        const QString reason = entry.error.isEmpty() ? QStringLiteral("This item could not be downloaded.") : entry.error;
        // The advice is looked up from the raw error, not from the fallback sentence. When found
        // it comes first, then a blank line and the reason; otherwise the reason stands alone.
        const auto advice = BrowserSignIn::failureAdvice(entry.error);
        state = State::failed(advice ? *advice + QStringLiteral("\n\n") + reason : reason);
        break;
    }
    }
}

ActivityEntry::ActivityEntry(const FileDownloadItem& file)
    : id(QStringLiteral("f-") + uuidText(file.id))
    , title(file.shownName())
    , detail(fileDetail(file))
    , source{Source::Kind::file, file.id}
{
    using K = State::Kind;
    switch (file.state.kind) {
    case FileDownloadItem::State::Kind::queued: state = {K::waiting, {}}; break;
    case FileDownloadItem::State::Kind::downloading: state = {K::running, {}}; break;
    case FileDownloadItem::State::Kind::paused: state = {K::paused, {}}; break;
    case FileDownloadItem::State::Kind::finished: state = {K::done, {}}; break;
    case FileDownloadItem::State::Kind::failed: state = State::failed(file.state.message); break;
    }
    // A finished file is 100 even if its size was never known. Otherwise 50 of 200 bytes gives 25,
    // and an unknown size leaves 0 and avoids dividing by zero.
    if (state.is(K::done))
        percent = 100;
    else if (file.totalBytes >= 1)
        percent = double(file.bytesReceived) / double(file.totalBytes) * 100.0;
}

QString ActivityEntry::playlistEntryReason(const PlaylistProgress::Entry& entry)
{
    // Unlike the message of the row itself, this gives either the advice or the reason, never
    // both, to fit one line.
    if (const auto advice = BrowserSignIn::failureAdvice(entry.error))
        return *advice;
    return entry.error.isEmpty() ? QStringLiteral("This item could not be downloaded.") : entry.error;
}

QList<ActivityEntry> ActivityEntry::playlistEntries(const PlaylistProgress& progress)
{
    QList<ActivityEntry> rows;
    rows.reserve(progress.entries.size());
    for (const auto& entry : progress.entries)
        rows.append(ActivityEntry(entry));
    return rows;
}

QString ActivityEntry::linkLabel(const QString& link)
{
    QStringView rest(link);
    for (const QLatin1String prefix : {QLatin1String("https://"), QLatin1String("http://"), QLatin1String("www.")}) {
        if (rest.startsWith(prefix, Qt::CaseInsensitive))
            rest = rest.mid(prefix.size());
    }
    return rest.toString();
}

QString ActivityEntry::itemDetail(const DownloadItem& item)
{
    switch (item.state.kind) {
    case DownloadItemState::Kind::queued: return QStringLiteral("Waiting");
    case DownloadItemState::Kind::completed: return QStringLiteral("Done");
    case DownloadItemState::Kind::cancelled: return QStringLiteral("Cancelled");
    case DownloadItemState::Kind::failed: return QStringLiteral("Failed");
    case DownloadItemState::Kind::running: break;
    }
    // A running item lists just the values it has, so the text grows as they become known; with
    // none of them it reads as starting.
    QStringList parts;
    if (item.progressPercent)
        parts << wholePercent(*item.progressPercent);
    if (item.speed)
        parts << *item.speed;
    if (item.eta)
        parts << QStringLiteral("ETA ") + *item.eta;
    return parts.isEmpty() ? QStringLiteral("Starting…") : parts.join(QStringLiteral(" · "));
}

QString ActivityEntry::fileDetail(const FileDownloadItem& file)
{
    switch (file.state.kind) {
    case FileDownloadItem::State::Kind::queued: return QStringLiteral("Waiting");
    case FileDownloadItem::State::Kind::paused: return QStringLiteral("Paused");
    case FileDownloadItem::State::Kind::finished: return QStringLiteral("Done");
    case FileDownloadItem::State::Kind::failed: return QStringLiteral("Failed");
    case FileDownloadItem::State::Kind::downloading: break;
    }
    QStringList parts;
    // With a known size the text has the percent and both amounts. Without one, only the received
    // amount can be shown, and nothing before the first byte arrives.
    if (file.totalBytes >= 1) {
        parts << wholePercent(double(file.bytesReceived) / double(file.totalBytes) * 100.0);
        parts << QStringLiteral("%1 of %2").arg(formatBytes(file.bytesReceived), formatBytes(file.totalBytes));
    } else if (file.bytesReceived >= 1) {
        parts << formatBytes(file.bytesReceived);
    }
    if (file.bytesPerSecond > 0)
        parts << formatBytes(qint64(file.bytesPerSecond)) + QStringLiteral("/s");
    return parts.isEmpty() ? QStringLiteral("Starting…") : parts.join(QStringLiteral(" · "));
}

ActivityEntry::VisibleRows ActivityEntry::visibleRows(const QList<ActivityEntry>& entries, bool showAll, int limit)
{
    VisibleRows result;
    result.rows.reserve(entries.size());
    // Cancelled rows go first, even when all rows are asked for, and are in neither hidden count.
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries.at(i).state.is(State::Kind::cancelled))
            result.rows.append(i);
    }
    // The limit is compared with the rows left after that, so cancelled rows never cause a group
    // to be shortened.
    if (showAll || result.rows.size() <= limit)
        return result;
    QList<int> kept;
    int waiting = 0;
    int done = 0;
    // With a limit of 10 and 5 waiting, 4 done, 2 running and 1 failed, the 12 rows become 3 + 2 +
    // 2 + 1 = 8, with 2 waiting and 2 done hidden. Running, paused and failed rows always stay, so
    // the result can exceed the limit. Places stay in ascending order, which the binary searches
    // of ActivityListedRows depend on.
    for (int row : std::as_const(result.rows)) {
        switch (entries.at(row).state.kind) {
        case State::Kind::waiting:
            if (++waiting <= 3)
                kept.append(row);
            else
                ++result.hiddenWaiting;
            break;
        case State::Kind::done:
            if (++done <= 2)
                kept.append(row);
            else
                ++result.hiddenDone;
            break;
        default: kept.append(row); break;
        }
    }
    result.rows = kept;
    return result;
}

ActivityEntry::Visible ActivityEntry::visibleEntries(const QList<ActivityEntry>& entries, bool showAll, int limit)
{
    const VisibleRows rows = visibleRows(entries, showAll, limit);
    Visible result;
    result.entries.reserve(rows.rows.size());
    for (int row : rows.rows)
        result.entries.append(entries.at(row));
    result.hiddenDone = rows.hiddenDone;
    result.hiddenWaiting = rows.hiddenWaiting;
    return result;
}

QString ActivityEntry::hiddenSummary(int done, int waiting)
{
    QStringList parts;
    if (done >= 1)
        parts << QStringLiteral("%1 more done").arg(done);
    if (waiting > 0)
        parts << QStringLiteral("%1 more waiting").arg(waiting);
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> ActivityEntry::timeLeftText(const std::optional<QDateTime>& start, const QDateTime& now,
                                                   double fraction)
{
    // Too little progress gives no usable estimate, and a full fraction has nothing left. Written
    // as a negated range so that a fraction that is not a number is turned away too.
    if (!start || !(fraction >= 0.05 && fraction < 1))
        return std::nullopt;
    // A start later than now makes this negative, which the ten second minimum also catches.
    const double elapsed = double(start->msecsTo(now)) / 1000.0;
    if (elapsed < 10)
        return std::nullopt;
    // Assumes the pace so far continues: a quarter done after 100 seconds leaves 0.75 * 100 / 0.25
    // = 300 seconds, shown as about 5 min.
    const double remaining = (1 - fraction) * elapsed / fraction;
    if (remaining < 60)
        return QStringLiteral("under a minute left");
    // Rounded before splitting into hours, so 3570 seconds becomes 60 minutes and reads "about 1
    // hr left" rather than 60 min.
    const qint64 minutes = qint64(std::round(remaining / 60));
    if (minutes <= 59)
        return QStringLiteral("about %1 min left").arg(minutes);
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (rest != 0)
        return QStringLiteral("about %1 hr %2 min left").arg(hours).arg(rest);
    return QStringLiteral("about %1 hr left").arg(hours);
}

QString ActivityEntry::formatBytes(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    return QORFormat::bytes(bytes);
}

ActivityCounts::ActivityCounts(const QList<ActivityEntry>& entries)
{
    Tally tally;
    // Goes through the tally so that both ways of counting share one set of rules.
    for (const auto& entry : entries)
        tally.add(entry);
    *this = tally.counts();
}

// Adds up how far the rows have got, one full unit for a row that has ended. Failed rows count as
// a full unit as well, so a group with failures can still reach the end. Waiting and paused rows
// add nothing to the sum but do count in the total, while cancelled rows are left out of both.
void ActivityCounts::Tally::add(ActivityEntry::State::Kind kind, double percent)
{
    using K = ActivityEntry::State::Kind;
    switch (kind) {
    case K::waiting:
    case K::paused: ++m_counts.waiting; break;
    case K::running:
        ++m_counts.running;
        // Kept within 0 to 1 so that one odd percent can't push the group backwards or stand for
        // more than its own row.
        m_sum += std::clamp(percent / 100.0, 0.0, 1.0);
        break;
    case K::done:
        ++m_counts.done;
        m_sum += 1;
        break;
    case K::failed:
        ++m_counts.failed;
        m_sum += 1;
        break;
    case K::cancelled: break;
    }
}

void ActivityCounts::Tally::add(const PlaylistProgress& playlist)
{
    for (const auto& entry : playlist.entries)
        add(ActivityEntry::kindOf(entry.state), entry.percent);
}

ActivityCounts ActivityCounts::Tally::counts() const
{
    ActivityCounts result = m_counts;
    const int count = result.total();
    // One done, one failed, one running at 50 and one waiting give (1 + 1 + 0.5) / 4 = 0.625. An
    // empty set is 0 instead of a division by zero.
    result.fraction = count == 0 ? 0.0 : std::min(1.0, m_sum / count);
    return result;
}

QString ActivityCounts::statusText() const
{
    // The total includes failed rows: 3 done and 1 failed read "3 of 4 done · 1 failed ·
    // finished".
    QStringList parts{QStringLiteral("%1 of %2 done").arg(done).arg(total())};
    if (running > 0)
        parts << QStringLiteral("%1 downloading").arg(running);
    if (waiting > 0)
        parts << QStringLiteral("%1 waiting").arg(waiting);
    if (failed > 0)
        parts << QStringLiteral("%1 failed").arg(failed);
    // Finished means that no row is running or waiting, which also holds for an empty set.
    if (running == 0 && waiting == 0)
        parts << QStringLiteral("finished");
    return parts.join(QStringLiteral(" · "));
}
