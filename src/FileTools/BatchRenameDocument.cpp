/*
 * Holds the files to be renamed, the preview of their new names and the state of a running rename.
 * Additions wait in m_pendingAdds and are expanded one at a time on a worker. Changes to the list
 * or the options emit a signal that leads to refreshPreview(), which works at once for short lists
 * and on a worker for long ones. Generation counters drop results that no longer fit the current
 * list. applyRenames() works out the names afresh, and finishApply() writes the new paths back
 * into the list.
 */
#include "FileTools/BatchRenameDocument.h"

#include "App/CapabilityStateStore.h"
#include "FileTools/DroppedPaths.h"
#include "OS/Files.h"
#include "OS/FutureCall.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

BatchRenameDocument::BatchRenameDocument(QObject* parent) : QObject(parent)
{
    // Code that changes m_urls or m_options need only emit its signal. Slots run in the order they
    // were connected, so these come before those of a page: its handlers find the preview already
    // rebuilt or marked as stale.
    connect(this, &BatchRenameDocument::urlsChanged, this, &BatchRenameDocument::refreshPreview);
    connect(this, &BatchRenameDocument::optionsChanged, this, &BatchRenameDocument::refreshPreview);
}

BatchRenameDocument::~BatchRenameDocument()
{
    // Only at shutdown or in tests: a running apply posts into this object.
    for (QFutureWatcherBase* watcher : findChildren<QFutureWatcherBase*>())
        watcher->waitForFinished();
}

std::shared_ptr<BatchRenameDocument> BatchRenameDocument::lookup(CapabilityStateStore& store)
{
    return store.getOrCreate<BatchRenameDocument>(QStringLiteral("batch-rename.document"));
}

void BatchRenameDocument::setOptions(const RenameOptions& options)
{
    if (m_options == options)
        return;
    m_options = options;
    Q_EMIT optionsChanged();
}

void BatchRenameDocument::dismissReport()
{
    if (!m_lastReport)
        return;
    m_lastReport.reset();
    Q_EMIT reportChanged();
}

void BatchRenameDocument::clear()
{
    if (!m_pendingAdds.isEmpty()) {
        // The new generation makes the running walk's handler return before it touches the queue,
        // which is why the queue is emptied here. The flag asks the walk itself to stop early.
        ++m_addGeneration;
        if (m_addingCancel)
            m_addingCancel->store(true);
        m_pendingAdds.clear();
        m_addingFound = 0;
        Q_EMIT addingChanged();
    }
    m_urls.clear();
    Q_EMIT urlsChanged();
    dismissReport();
}

void BatchRenameDocument::addFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    m_pendingAdds.append(paths);
    // The walk under way stays at the front of the queue until it ends. A size of 1 therefore
    // means none was running; with 2 or more, the running one starts the next when it finishes.
    if (m_pendingAdds.size() == 1)
        startNextAddition();
}

void BatchRenameDocument::startNextAddition()
{
    if (m_pendingAdds.isEmpty())
        return;
    m_addingFound = 0;
    Q_EMIT addingChanged();
    const QStringList paths = m_pendingAdds.first();
    const quint64 generation = m_addGeneration;
    // Each walk gets its own flag, shared with the worker. Stopping one walk thus leaves a later
    // one, with a new flag at false, untouched.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_addingCancel = cancel;
    QPointer<BatchRenameDocument> self(this);
    const auto found = [self, generation](qsizetype count) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, count, generation] {
                // Checked on delivery, not when posted: a count queued before clear() carries the
                // old generation and must not show for a newer addition.
                if (!self || self->m_pendingAdds.isEmpty() || generation != self->m_addGeneration)
                    return;
                self->m_addingFound = count;
                Q_EMIT self->addingChanged();
            },
            Qt::QueuedConnection);
    };
    os::whenFinished(this, QtConcurrent::run([paths, found, cancel] {
                         return DroppedPaths::expand(paths, false, found, cancel.get());
                     }),
                     [this, generation](const DroppedPaths::Expanded& expanded) {
                         if (generation != m_addGeneration)
                             return; // cleared meanwhile: the walk was stopped and its files are not wanted
                         m_addingCancel.reset();
                         m_pendingAdds.removeFirst();
                         appendFiles(expanded.files);
                         // startNextAddition() emits addingChanged() itself, so it is emitted here
                         // only when the queue has run empty.
                         if (m_pendingAdds.isEmpty())
                             Q_EMIT addingChanged();
                         else
                             startNextAddition();
                     });
}

void BatchRenameDocument::appendFiles(const QStringList& files)
{
    QSet<QString> seen;
    for (const QString& path : std::as_const(m_urls))
        seen.insert(os::Files::standardized(path));
    bool added = false;
    for (const QString& path : files) {
        const QString key = os::Files::standardized(path);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        m_urls.append(path);
        added = true;
    }
    // One signal for the whole batch: a thousand added files lead to one new preview, and a batch
    // of duplicates to none.
    if (added)
        Q_EMIT urlsChanged();
}

void BatchRenameDocument::remove(const QString& path)
{
    const QString key = os::Files::standardized(path);
    const qsizetype removed = m_urls.removeIf([&key](const QString& entry) { return os::Files::standardized(entry) == key; });
    if (removed > 0)
        Q_EMIT urlsChanged();
}

void BatchRenameDocument::refreshPreview()
{
    m_previewStale = true;
    // A check under way is about rows that are out of date now.
    ++m_checkGeneration;
    m_checkingTargets = false;
    if (m_previewRunning)
        return; // the preview under way starts the next one when it ends
    // Short lists are previewed right here, so the rows are ready when this returns. The look at
    // the disk for taken names is left to checkTargets().
    if (m_urls.size() < workerPreviewRows) {
        m_preview = BatchRenameEngine::preview(m_urls, m_options);
        m_previewStale = false;
        Q_EMIT previewChanged();
        checkTargets();
        return;
    }
    m_previewRunning = true;
    Q_EMIT previewChanged(); // now updating
    const QStringList urls = m_urls;
    const RenameOptions options = m_options;
    os::whenFinished(this, QtConcurrent::run([urls, options] {
                         QList<RenamePreviewRow> rows = BatchRenameEngine::preview(urls, options);
                         BatchRenameEngine::markTakenTargets(rows);
                         return rows;
                     }),
                     [this, urls, options](const QList<RenamePreviewRow>& rows) {
                         // Lowered first, or the refreshPreview() call below would return at its
                         // own guard and the latest changes would have no preview.
                         m_previewRunning = false;
                         m_preview = rows;
                         // Changes made meanwhile: one more preview, for the latest only.
                         if (urls != m_urls || !(options == m_options)) {
                             refreshPreview();
                             return;
                         }
                         m_previewStale = false;
                         Q_EMIT previewChanged();
                     });
}

void BatchRenameDocument::checkTargets()
{
    // Reading the folders may wait on a slow drive: the rows show at once
    // and the names they would meet arrive from a worker.
    const quint64 generation = ++m_checkGeneration;
    m_checkingTargets = true;
    // The worker marks its own copy of the rows; `mutable` is needed because a captured copy is
    // otherwise const.
    os::whenFinished(this, QtConcurrent::run([rows = m_preview]() mutable {
                         BatchRenameEngine::markTakenTargets(rows);
                         return rows;
                     }),
                     [this, generation](const QList<RenamePreviewRow>& rows) {
                         // An outdated check leaves m_checkingTargets alone, as that flag now
                         // speaks for whatever replaced it.
                         if (generation != m_checkGeneration)
                             return;
                         m_checkingTargets = false;
                         m_preview = rows;
                         Q_EMIT previewChanged();
                     });
}

qsizetype BatchRenameDocument::readyCount() const
{
    // Counts what m_preview says now, so the number can change when checkTargets() replaces the
    // rows.
    return std::count_if(m_preview.begin(), m_preview.end(),
                         [](const RenamePreviewRow& row) { return row.status.kind == RenameRowStatus::Kind::ok; });
}

void BatchRenameDocument::applyRenames()
{
    if (m_applying || isAdding())
        return;
    const QStringList urls = m_urls;
    const RenameOptions options = m_options;
    m_applying = true;
    m_done = 0;
    m_total = urls.size();
    Q_EMIT applyingChanged();
    Q_EMIT progressChanged();

    // Progress reaches the page about ten times a second, and once at the end.
    QPointer<BatchRenameDocument> self(this);
    auto report = [self](qsizetype done, qsizetype total) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, done, total] {
                // A report delivered after finishApply() finds m_applying false and is dropped, so
                // it cannot set the finished count back.
                if (!self || !self->m_applying)
                    return;
                self->m_done = done;
                self->m_total = total;
                Q_EMIT self->progressChanged();
            },
            Qt::QueuedConnection);
    };
    os::whenFinished(this, QtConcurrent::run([urls, options, report] {
        // The names as the rules stand at the click, whatever the preview shows yet.
        const QList<RenamePreviewRow> rows = BatchRenameEngine::preview(urls, options);
        QElapsedTimer clock;
        clock.start();
        return BatchRenameEngine::apply(rows, [&clock, &report](qsizetype done, qsizetype total) {
            // The last call passes whatever the time: 500 files done in 40 ms give one report, 500
            // of 500. In a longer run the restarted clock spaces the others at least 100 ms apart.
            if (done == total || clock.elapsed() >= 100) {
                clock.restart();
                report(done, total);
            }
        });
    }), [this](const RenameReport& renamed) { finishApply(renamed); });
}

void BatchRenameDocument::finishApply(const RenameReport& report)
{
    QHash<QString, QString> moved;
    for (const RenameReport::Renamed& entry : report.renamed) {
        const QString key = os::Files::standardized(entry.from);
        if (!moved.contains(key))
            moved.insert(key, entry.to);
    }
    // Each path is looked up once in the old names, so with a to b and b to c in one run, "a"
    // becomes "b" and does not go on to "c". Files that were not renamed have no entry and keep
    // their path.
    for (QString& path : m_urls) {
        const auto it = moved.constFind(os::Files::standardized(path));
        if (it != moved.constEnd())
            path = it.value();
    }
    m_applying = false;
    // The last progress report may still be queued and will then be dropped, so the count is
    // completed here.
    m_done = m_total;
    Q_EMIT urlsChanged();
    m_lastReport = report;
    Q_EMIT reportChanged();
    Q_EMIT applyingChanged();
    Q_EMIT progressChanged();
    // Emitted last, so its handlers find the list, the report and the flags all in their final
    // state.
    Q_EMIT applyFinished();
}
