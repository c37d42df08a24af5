#include "FileTools/FileMetadataState.h"

#include "App/CapabilityStateStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QSet>
#include <QtConcurrent>

FileMetadataState::FileMetadataState(QObject* parent) : QObject(parent) {}

FileMetadataState::~FileMetadataState()
{
    // Only at shutdown or in tests: a running write posts into this object.
    if (m_cancel)
        m_cancel->store(true);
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
    QStringList expanded;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isDir()) {
            expanded << path; // a file, or a path that does not exist
            continue;
        }
        const QDir folder(path);
        for (const QFileInfo& entry :
             folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted)) {
            if (!entry.isDir())
                expanded << folder.filePath(entry.fileName());
        }
    }
    QSet<QString> staged;
    for (const MetadataPlanItem& item : std::as_const(m_items))
        staged.insert(item.path);
    QStringList fresh;
    for (const QString& path : std::as_const(expanded)) {
        if (!staged.contains(path))
            fresh << path;
    }
    if (!fresh.isEmpty()) {
        m_items += MetadataPlanItem::plan(fresh, exiftoolAvailable);
        Q_EMIT itemsChanged();
    }
    setReport(std::nullopt);
}

void FileMetadataState::clear()
{
    m_items.clear();
    Q_EMIT itemsChanged();
    setReport(std::nullopt);
}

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
    m_cancel = std::make_shared<std::atomic_bool>(false);
    Q_EMIT writingChanged();
    Q_EMIT progressChanged();

    QPointer<FileMetadataState> self(this);
    auto report = [self](qsizetype done, qsizetype total) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, done, total] {
                if (!self || !self->m_writing)
                    return;
                self->m_done = done;
                self->m_total = total;
                Q_EMIT self->progressChanged();
            },
            Qt::QueuedConnection);
    };
    auto* watcher = new QFutureWatcher<MetadataWriter::Report>(this);
    connect(watcher, &QFutureWatcher<MetadataWriter::Report>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const MetadataWriter::Report result = watcher->result();
        m_done = m_total;
        m_report = result; // stored before the write is over, as the page expects
        Q_EMIT reportChanged();
        m_writing = false;
        m_cancel.reset();
        Q_EMIT writingChanged();
        Q_EMIT progressChanged();
    });
    watcher->setFuture(QtConcurrent::run([items, report, cancel = m_cancel] {
        QElapsedTimer clock;
        clock.start();
        return MetadataWriter::write(
            items,
            [&clock, &report](qsizetype done, qsizetype total) {
                if (done == total || clock.elapsed() >= 100) {
                    clock.restart();
                    report(done, total);
                }
            },
            cancel.get());
    }));
}
