#pragma once
#include "FileTools/MetadataWriter.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <optional>

class CapabilityStateStore;

// The model behind the Metadata page: the staged files with their titles,
// the counts of the last write and whether a write runs. Lives on the GUI
// thread; titles are written on a worker.
class FileMetadataState : public QObject {
    Q_OBJECT
public:
    explicit FileMetadataState(QObject* parent = nullptr);
    ~FileMetadataState() override;

    // The one state kept in the store for the application's lifetime.
    static std::shared_ptr<FileMetadataState> lookup(CapabilityStateStore& store);

    const QList<MetadataPlanItem>& items() const { return m_items; }
    const std::optional<MetadataWriter::Report>& report() const { return m_report; }
    bool isWriting() const { return m_writing; }
    qsizetype progressDone() const { return m_done; }
    qsizetype progressTotal() const { return m_total; }
    qsizetype writableCount() const;

    // Stages files, and the visible files directly inside folders in name
    // order; a path staged before is not staged again. Always clears the
    // report at once; the disk is read on a worker, and additions land in the
    // order they were asked for.
    void add(const QStringList& paths, bool exiftoolAvailable);
    bool isAdding() const { return !m_pendingAdds.isEmpty(); }
    // Empties the list, then clears the report.
    void clear();

    // Writes the given items' titles; does nothing while a write runs. The
    // staged list is not changed by a write.
    void writeTitles(const QList<MetadataPlanItem>& items);
    // Items not yet begun are counted as skipped.
    void cancelWrite();

Q_SIGNALS:
    void itemsChanged();
    void reportChanged();
    void writingChanged();
    void progressChanged();
    // An addition started or ended.
    void addingChanged();

private:
    void setReport(std::optional<MetadataWriter::Report> report);
    struct PendingAdd {
        QStringList paths;
        bool exiftoolAvailable = false;
    };
    void startNextAddition();
    void stage(const QList<MetadataPlanItem>& planned);

    QList<PendingAdd> m_pendingAdds; // the first one runs
    std::shared_ptr<std::atomic_bool> m_addingCancel; // of the walk under way
    quint64 m_addGeneration = 0; // bumped by clear()

    QList<MetadataPlanItem> m_items;
    std::optional<MetadataWriter::Report> m_report;
    bool m_writing = false;
    qsizetype m_done = 0;
    qsizetype m_total = 0;
    std::shared_ptr<std::atomic_bool> m_cancel;
};
