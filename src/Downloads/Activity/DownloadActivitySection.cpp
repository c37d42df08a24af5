/*
 * Reads the media queue and the file manager side by side, turns both into rows, groups, counts
 * and a status line, and sends button presses back to whichever of the two owns the row. Downloads
 * with a batch id are gathered by entries() into groups; those without one go to the unbatched
 * lists while active and to finishedRows() afterwards. The lists handed out are snapshots, so a
 * caller asks again after `changed`. In the clearing methods it matters whether the groups are
 * worked out before or after the sources are cleared.
 */
#include "DownloadActivitySection.h"

#include "Downloads/FileDownloadManager.h"
#include "Downloads/QueueViewModel.h"

#include <cmath>

namespace {
using RowKind = ActivityEntry::State::Kind;
using FileKind = FileDownloadItem::State::Kind;

// Queued and paused files count as active too, so a paused download stays in progress and
// cancelAll() reaches it.
bool isActiveFile(const FileDownloadItem& file)
{
    return file.state.is(FileKind::queued) || file.state.is(FileKind::downloading) || file.state.is(FileKind::paused);
}

// An item counts as a playlist from two entries up; with none or one it is shown and tallied as a
// single download.
bool hasPlaylist(const DownloadItem& item) { return item.playlist && item.playlist->entries.size() >= 2; }
} // namespace

// Both sources are held as plain references, so they must outlive every call made on this object.
DownloadActivitySection::DownloadActivitySection(QueueViewModel& queue, FileDownloadManager& files, QObject* parent)
    : QObject(parent)
    , m_queue(queue)
    , m_files(files)
{
    connect(&m_queue, &QueueViewModel::itemsChanged, this, &DownloadActivitySection::changed);
    connect(&m_queue, &QueueViewModel::batchesChanged, this, &DownloadActivitySection::changed);
    connect(&m_files, &FileDownloadManager::itemsChanged, this, &DownloadActivitySection::changed);
}

// Media rows come first and file rows after them, so the two kinds are not mixed by age. Cancelled
// rows are included; leaving them out is up to the caller.
QList<ActivityEntry> DownloadActivitySection::entries(const QUuid& batch) const
{
    QList<ActivityEntry> rows;
    for (const auto& item : m_queue.items()) {
        if (item.batchID == batch)
            rows.append(ActivityEntry(item));
    }
    // The manager keeps its newest download first; rows go oldest first.
    const auto& files = m_files.items();
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        if (it->batchID == batch)
            rows.append(ActivityEntry(*it));
    }
    return rows;
}

QList<DownloadActivitySection::BatchGroup> DownloadActivitySection::batchGroups() const
{
    QList<BatchGroup> groups;
    for (const auto& batch : m_queue.batches()) {
        auto rows = entries(batch.id);
        // A batch whose rows are all cancelled gets no group, and neither does one without rows,
        // as any_of over an empty list is false. A group that is kept still carries its cancelled
        // rows.
        const bool anyShown = std::any_of(rows.cbegin(), rows.cend(), [](const ActivityEntry& e) {
            return !e.state.is(RowKind::cancelled);
        });
        if (anyShown)
            groups.append({batch, std::move(rows)});
    }
    return groups;
}

QList<DownloadItem> DownloadActivitySection::activeUnbatchedItems() const
{
    QList<DownloadItem> result;
    for (const auto& item : m_queue.items()) {
        if (!item.batchID && item.state.isActive())
            result.append(item);
    }
    return result;
}

// Files keep the manager's own order here, newest first, unlike the reversed walk in entries().
QList<FileDownloadItem> DownloadActivitySection::activeUnbatchedFiles() const
{
    QList<FileDownloadItem> result;
    for (const auto& file : m_files.items()) {
        if (!file.batchID && isActiveFile(file))
            result.append(file);
    }
    return result;
}

bool DownloadActivitySection::isPlaylistItem(const DownloadItem& item)
{
    return !item.batchID && item.playlist && item.playlist->entries.size() > 1;
}

// An unbatched playlist is spread out into one row per entry. Once cancelled it shrinks to a
// single row, so a cancelled list of 50 weighs as one download in the totals, not as 50. A
// playlist inside a batch also stays one row.
QList<ActivityEntry> DownloadActivitySection::allEntries() const
{
    QList<ActivityEntry> rows;
    for (const auto& item : m_queue.items()) {
        if (!item.batchID && hasPlaylist(item) && item.state.kind != DownloadItemState::Kind::cancelled)
            rows.append(ActivityEntry::playlistEntries(*item.playlist));
        else
            rows.append(ActivityEntry(item));
    }
    for (const auto& file : m_files.items())
        rows.append(ActivityEntry(file));
    return rows;
}

// The condition that picks playlists must stay the same as in allEntries(), or the two would
// report different totals.
ActivityCounts DownloadActivitySection::allCounts() const
{
    ActivityCounts::Tally tally;
    for (const auto& item : m_queue.items()) {
        if (!item.batchID && hasPlaylist(item) && item.state.kind != DownloadItemState::Kind::cancelled)
            tally.add(*item.playlist);
        else
            tally.add(ActivityEntry(item));
    }
    for (const auto& file : m_files.items())
        tally.add(ActivityEntry(file));
    return tally.counts();
}

QList<DownloadActivitySection::FinishedRow> DownloadActivitySection::finishedRows() const
{
    QList<FinishedRow> rows;
    for (const auto& item : m_queue.items()) {
        // Batched downloads are left to batchGroups(); what remains is every unbatched item that
        // has stopped, whatever the outcome.
        if (item.batchID || item.state.isActive())
            continue;
        FinishedRow row;
        row.id = item.id;
        // The playlist's own title wins when it has one; otherwise the line takes the title an
        // ordinary row would show.
        row.title = hasPlaylist(item) && !item.playlist->title.isEmpty() ? item.playlist->title
                                                                          : ActivityEntry(item).title;
        switch (item.state.kind) {
        case DownloadItemState::Kind::completed: {
            // Entries are tallied only for playlists. A single download gets empty counts, which
            // the checks below never consult.
            const ActivityCounts counts = hasPlaylist(item)
                ? ActivityCounts(ActivityEntry::playlistEntries(*item.playlist))
                : ActivityCounts();
            // A completed playlist with a failed entry is partial and therefore not succeeded: 9
            // saved and 1 failed gives partial true, succeeded false.
            row.partial = hasPlaylist(item) && counts.failed > 0;
            row.succeeded = !row.partial;
            row.detail = hasPlaylist(item) ? QStringLiteral("Finished — ") + counts.statusText()
                                           : QStringLiteral("Finished");
            // A playlist that saved some entries names the ones it could not,
            // each with what to do about it, on a line of its own.
            if (row.partial) {
                for (const PlaylistProgress::Entry& entry : item.playlist->entries) {
                    if (entry.state == PlaylistProgress::Entry::State::failed)
                        row.detail += QStringLiteral("\n") + entry.title + QStringLiteral(": ")
                            + ActivityEntry::playlistEntryReason(entry);
                }
                // Retry follows the playlist's own `partial` flag, not the failed count that made
                // this row partial.
                row.canRetry = item.playlist->partial;
            }
            break;
        }
        case DownloadItemState::Kind::cancelled:
            row.detail = QStringLiteral("Cancelled");
            row.canRetry = true;
            break;
        // Active states were skipped above and two outcomes have their own case, so this is the
        // failure line: the state's message is the reason, and the item's fix, if it has one, goes
        // along.
        default:
            row.detail = item.state.message;
            row.canRetry = true;
            row.fix = item.fix;
            break;
        }
        rows.append(row);
    }
    for (const auto& file : m_files.items()) {
        if (file.batchID || isActiveFile(file))
            continue;
        FinishedRow row;
        row.id = file.id;
        row.title = file.shownName();
        row.isFile = true;
        // Inactive files are either finished or not: anything but finished shows its message and
        // can be retried.
        row.succeeded = file.state.is(FileKind::finished);
        row.detail = row.succeeded ? QStringLiteral("Finished") : file.state.message;
        row.canRetry = !row.succeeded;
        rows.append(row);
    }
    return rows;
}

QString DownloadActivitySection::summaryStatus(const ActivityCounts& counts, const QList<BatchGroup>& groups,
                                               const QDateTime& now) const
{
    // The fraction is cut, not rounded, so 0.996 reads 99% and 100% appears only when the fraction
    // has reached 1.
    QStringList parts{QString::number(qint64(std::trunc(counts.fraction * 100))) + QLatin1Char('%')};

    std::optional<QString> speed;
    for (const auto& item : m_queue.items()) {
        // The first running media item supplies the speed and the search ends there. File speeds
        // are added up only if that leaves no speed, and a sum of zero adds no part to the line.
        if (item.state.kind == DownloadItemState::Kind::running) {
            speed = item.speed;
            break;
        }
    }
    if (speed) {
        parts << *speed;
    } else {
        double sum = 0;
        for (const auto& file : m_files.items())
            sum += file.bytesPerSecond;
        if (sum > 0)
            parts << ActivityEntry::formatBytes(qint64(sum)) + QStringLiteral("/s");
    }

    // Time left is worked out over working groups only, so finished batches neither raise the
    // fraction nor move the start back. With two working groups started at 10:00 and 10:05, the
    // estimate runs from 10:00 over the rows of both. A group without a start time still adds its
    // rows.
    QList<ActivityEntry> activeRows;
    std::optional<QDateTime> earliest;
    for (const auto& group : groups) {
        if (!ActivityCounts(group.entries).isWorking())
            continue;
        activeRows.append(group.entries);
        if (group.batch.startedAt && (!earliest || *group.batch.startedAt < *earliest))
            earliest = group.batch.startedAt;
    }
    if (const auto left = ActivityEntry::timeLeftText(earliest, now, ActivityCounts(activeRows).fraction))
        parts << *left;

    // An end with failures says so; "finished" alone reads as success.
    if (!counts.isWorking() && counts.failed > 0)
        parts << QStringLiteral("%1 of %2 failed").arg(counts.failed).arg(counts.total());
    else if (!counts.isWorking())
        parts << QStringLiteral("finished");
    return parts.join(QStringLiteral(" · "));
}

bool DownloadActivitySection::hasInProgress() const
{
    return !batchGroups().isEmpty() || !activeUnbatchedItems().isEmpty() || !activeUnbatchedFiles().isEmpty();
}

QSet<QUuid> DownloadActivitySection::activeBatchIDs() const
{
    QSet<QUuid> keep;
    for (const auto& group : batchGroups()) {
        if (ActivityCounts(group.entries).isWorking())
            keep.insert(group.batch.id);
    }
    return keep;
}

// Ids are collected first and removed in a second pass, because removing a file while walking the
// manager's list could invalidate the loop.
void DownloadActivitySection::cancelAll()
{
    m_queue.cancelAll();
    QList<QUuid> active;
    for (const auto& file : m_files.items()) {
        if (isActiveFile(file))
            active.append(file.id);
    }
    for (const auto& id : active)
        m_files.remove(id);
}

// Works in two passes like cancelAll(): a retry may change the list being walked. Batched and
// unbatched failures are both included.
void DownloadActivitySection::retryAllFailed()
{
    QList<QUuid> failedItems;
    for (const auto& item : m_queue.items()) {
        if (item.state.kind == DownloadItemState::Kind::failed)
            failedItems.append(item.id);
    }
    for (const auto& id : failedItems)
        m_queue.retry(id);
    QList<QUuid> failedFiles;
    for (const auto& file : m_files.items()) {
        if (file.state.is(FileKind::failed))
            failedFiles.append(file.id);
    }
    for (const auto& id : failedFiles)
        m_files.retry(id);
}

void DownloadActivitySection::clearFinished()
{
    // The working batches are worked out once, before anything is cleared, so all three calls
    // agree on which ones to keep.
    const QSet<QUuid> keep = activeBatchIDs();
    m_queue.clearFinished(keep);
    m_files.clearFinished(keep);
    m_queue.removeBatches(keep);
}

// Rows that are already done, failed or cancelled are passed over, so they keep their outcome.
void DownloadActivitySection::cancelGroup(const QList<ActivityEntry>& rows)
{
    for (const auto& row : rows) {
        if (row.state.is(RowKind::waiting) || row.state.is(RowKind::running) || row.state.is(RowKind::paused))
            cancel(row);
    }
}

void DownloadActivitySection::retryFailed(const QList<ActivityEntry>& rows)
{
    for (const auto& row : rows) {
        if (row.state.is(RowKind::failed))
            retry(row);
    }
}

void DownloadActivitySection::clearBatch(const QUuid& batch)
{
    m_queue.clearFinished(batch);
    m_files.clearFinished(batch);
    // Groups are asked for after the clearing, so this batch is kept only if it still has a row
    // that isn't cancelled. Every other batch with something to show is kept as well.
    QSet<QUuid> keep;
    for (const auto& group : batchGroups())
        keep.insert(group.batch.id);
    m_queue.removeBatches(keep);
}

// The row's source says which owner its id belongs to; a row from any other source is left alone.
void DownloadActivitySection::retry(const ActivityEntry& row)
{
    if (row.source.kind == ActivityEntry::Source::Kind::media)
        m_queue.retry(row.source.id);
    else if (row.source.kind == ActivityEntry::Source::Kind::file)
        m_files.retry(row.source.id);
}

// A media item is cancelled in the queue, while a file is removed from its manager altogether.
void DownloadActivitySection::cancel(const ActivityEntry& row)
{
    if (row.source.kind == ActivityEntry::Source::Kind::media)
        m_queue.cancel(row.source.id);
    else if (row.source.kind == ActivityEntry::Source::Kind::file)
        m_files.remove(row.source.id);
}

// Only media rows lead to a fix; for a file row this does nothing.
void DownloadActivitySection::fix(const ActivityEntry& row)
{
    if (row.source.kind == ActivityEntry::Source::Kind::media)
        m_queue.applyFix(row.source.id);
}

// Finished lines carry no source, so `isFile` alone decides which owner the id is looked up in.
void DownloadActivitySection::retry(const FinishedRow& row)
{
    if (row.isFile)
        m_files.retry(row.id);
    else
        m_queue.retry(row.id);
}

void DownloadActivitySection::togglePause(const FileDownloadItem& file)
{
    if (file.state.is(FileKind::paused))
        m_files.resume(file.id);
    else
        m_files.pause(file.id);
}
