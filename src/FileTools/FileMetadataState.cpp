/*
 * Holds the staged files and moves the slow work off the GUI thread: additions run one at a time
 * from a queue, and a title write runs beside them. Workers get copies of their input and a shared
 * cancel flag, and the staged list changes only in the callbacks that take their results. A
 * generation number tells a callback whether its addition was cleared in the meantime.
 */
#include "FileTools/FileMetadataState.h"

#include "App/CapabilityStateStore.h"
#include "FileTools/DroppedPaths.h"
#include "OS/FutureCall.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

FileMetadataState::FileMetadataState(QObject* parent) : QObject(parent) {}

FileMetadataState::~FileMetadataState()
{
    // Only at shutdown or in tests: a running write posts into this object.
    if (m_cancel)
        m_cancel->store(true);
    // The wait blocks until the watched work ends, so the flag is set first to let a write skip
    // its remaining items.
    for (QFutureWatcherBase* watcher : findChildren<QFutureWatcherBase*>())
        watcher->waitForFinished();
}

std::shared_ptr<FileMetadataState> FileMetadataState::lookup(CapabilityStateStore& store)
{
    return store.getOrCreate<FileMetadataState>(QStringLiteral("file-metadata.state"));
}

qsizetype FileMetadataState::writableCount() const
{
    return std::count_if(m_items.begin(), m_items.end(), [](const MetadataPlanItem& item) { return item.isWritable(); });
}

void FileMetadataState::setReport(std::optional<MetadataWriter::Report> report)
{
    if (m_report == report)
        return;
    m_report = report;
    Q_EMIT reportChanged();
}

void FileMetadataState::add(const QStringList& paths, bool exiftoolAvailable)
{
    // Comes before the check for an empty list, so adding nothing still clears the report.
    setReport(std::nullopt);
    if (paths.isEmpty())
        return;
    m_pendingAdds.append({paths, exiftoolAvailable});
    // A size of 1 means nothing was under way. Otherwise the callback of the running addition
    // starts this one when its turn comes.
    if (m_pendingAdds.size() == 1) {
        Q_EMIT addingChanged();
        startNextAddition();
    }
}

// Needs a non-empty queue. The entry stays at the front while its walk runs, which keeps
// isAdding() true, and is copied because clear() may empty the queue meanwhile.
void FileMetadataState::startNextAddition()
{
    const PendingAdd next = m_pendingAdds.first();
    const quint64 generation = m_addGeneration;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_addingCancel = cancel;
    os::whenFinished(this, QtConcurrent::run([next, cancel] {
        // A path that does not exist is kept: the write counts it as failed.
        const QStringList files = DroppedPaths::expand(next.paths, true, {}, cancel.get()).files;
        if (cancel->load())
            return QList<MetadataPlanItem>();
        return MetadataPlanItem::plan(files, next.exiftoolAvailable);
    }), [this, generation](const QList<MetadataPlanItem>& planned) {
        // Has to come before removeFirst(): after a clear() the queue may be empty or begin with a
        // newer addition, which would be removed in place of this one.
        if (generation != m_addGeneration)
            return; // cleared meanwhile: the walk was stopped and its files are not wanted
        m_pendingAdds.removeFirst();
        stage(planned);
        if (m_pendingAdds.isEmpty())
            Q_EMIT addingChanged();
        else
            startNextAddition();
    });
}

// Paths are compared as exact strings and the first item wins: a file staged as needsExiftool
// keeps that status when it is added again with exiftool present.
void FileMetadataState::stage(const QList<MetadataPlanItem>& planned)
{
    QSet<QString> staged;
    for (const MetadataPlanItem& item : std::as_const(m_items))
        staged.insert(item.path);
    bool added = false;
    for (const MetadataPlanItem& item : planned) {
        if (staged.contains(item.path))
            continue;
        staged.insert(item.path);
        m_items.append(item);
        added = true;
    }
    if (added)
        Q_EMIT itemsChanged();
}

// A title write under way is not stopped: it works on its own copy of the items and still delivers
// its report.
void FileMetadataState::clear()
{
    // A folder still being read is stopped: its files would come back after the Clear.
    if (!m_pendingAdds.isEmpty()) {
        ++m_addGeneration;
        if (m_addingCancel)
            m_addingCancel->store(true);
        m_pendingAdds.clear();
        Q_EMIT addingChanged();
    }
    m_items.clear();
    Q_EMIT itemsChanged();
    setReport(std::nullopt);
}

// Only raises the flag. isWriting() stays true until the worker returns and its report is stored.
void FileMetadataState::cancelWrite()
{
    if (m_cancel)
        m_cancel->store(true);
}

void FileMetadataState::writeTitles(const QList<MetadataPlanItem>& items)
{
    if (m_writing)
        return;
    m_writing = true;
    m_done = 0;
    m_total = items.size();
    // A fresh flag for each write, so an earlier cancel cannot stop this one.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    Q_EMIT writingChanged();
    Q_EMIT progressChanged();

    QPointer<FileMetadataState> self(this);
    auto report = [self](qsizetype done, qsizetype total) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, done, total] {
                // Progress is queued from the worker, so a call may arrive after the write has
                // ended; it must not overwrite the final counts.
                if (!self || !self->m_writing)
                    return;
                self->m_done = done;
                self->m_total = total;
                Q_EMIT self->progressChanged();
            },
            Qt::QueuedConnection);
    };
    // The captured cancel keeps the flag alive for the worker, which hands on only a raw pointer
    // to it.
    os::whenFinished(this, QtConcurrent::run([items, report, cancel = m_cancel] {
        QElapsedTimer clock;
        clock.start();
        return MetadataWriter::write(
            items,
            [&clock, &report](qsizetype done, qsizetype total) {
                // The last item is reported whatever the clock says; the others at most every 100
                // ms.
                if (done == total || clock.elapsed() >= 100) {
                    clock.restart();
                    report(done, total);
                }
            },
            cancel.get());
    }), [this](const MetadataWriter::Report& result) {
        // Holds after a cancel too, since skipped items count as done.
        m_done = m_total;
        m_report = result; // stored before the write is over, as the page expects
        Q_EMIT reportChanged();
        m_writing = false;
        m_cancel.reset();
        Q_EMIT writingChanged();
        Q_EMIT progressChanged();
    });
}
