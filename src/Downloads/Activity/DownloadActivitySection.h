#pragma once
#include "Downloads/Activity/ActivityEntry.h"
#include "Downloads/DownloadItem.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <optional>

class FileDownloadManager;
class QueueViewModel;
struct FileDownloadItem;

// Which downloads of the queue and the file download manager show where on
// the Downloads page ("In Progress" groups and lines, "Recent" lines), the
// strip's status line, and what every button of the activity list does.
// Keeps no state: everything is recomputed from the two sources, whose
// changes it forwards as `changed`.
class DownloadActivitySection : public QObject {
    Q_OBJECT
public:
    struct FinishedRow {
        QUuid id;
        QString title;
        bool succeeded = false;
        // A playlist that saved some entries and failed others.
        bool partial = false;
        QString detail;
        bool isFile = false;
        bool canRetry = false;
        std::optional<DownloadFix> fix;
        bool operator==(const FinishedRow&) const = default;
    };

    struct BatchGroup {
        DownloadBatch batch;
        QList<ActivityEntry> entries;
    };

    DownloadActivitySection(QueueViewModel& queue, FileDownloadManager& files, QObject* parent = nullptr);

    QueueViewModel& queueViewModel() const { return m_queue; }
    FileDownloadManager& files() const { return m_files; }

    QList<ActivityEntry> entries(const QUuid& batch) const;
    QList<BatchGroup> batchGroups() const;
    QList<DownloadItem> activeUnbatchedItems() const;
    QList<FileDownloadItem> activeUnbatchedFiles() const;
    static bool isPlaylistItem(const DownloadItem& item);
    QList<ActivityEntry> allEntries() const;
    // The tally of allEntries(), counted without making a row per playlist entry.
    ActivityCounts allCounts() const;
    QList<FinishedRow> finishedRows() const;
    QString summaryStatus(const ActivityCounts& counts, const QList<BatchGroup>& groups,
                          const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    // "In Progress" has something to show.
    bool hasInProgress() const;

    void cancelAll();
    void retryAllFailed();
    void clearFinished();
    void cancelGroup(const QList<ActivityEntry>& rows);
    void retryFailed(const QList<ActivityEntry>& rows);
    void clearBatch(const QUuid& batch);
    // One row of a batch group.
    void retry(const ActivityEntry& row);
    void cancel(const ActivityEntry& row);
    void fix(const ActivityEntry& row);
    // A "Recent" line.
    void retry(const FinishedRow& row);
    // A file line: resumes a paused download, pauses any other.
    void togglePause(const FileDownloadItem& file);

Q_SIGNALS:
    void changed();

private:
    QSet<QUuid> activeBatchIDs() const;

    QueueViewModel& m_queue;
    FileDownloadManager& m_files;
};
