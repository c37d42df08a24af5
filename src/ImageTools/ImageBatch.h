#pragma once
#include "ImageTools/LoadedImage.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>

class CapabilityStateStore;
class QThreadPool;
class QTimer;

struct ImageBatchItem {
    QUuid id;
    LoadedImage loaded;
};

// One line of the batch list, computed on demand from the current options.
struct ImagePreviewRow {
    QUuid id;
    QString name;
    QString outputName;
    ImageDimensions originalDimensions;
    ImageDimensions targetDimensions;
    qint64 originalByteSize = 0;
    bool willChange = false;
    bool operator==(const ImagePreviewRow&) const = default;
};

// What one write operation did, each list in item order.
struct ImageExportReport {
    struct Exported {
        QString from;
        QString to;
        bool operator==(const Exported&) const = default;
    };
    struct Skipped {
        QString url;
        QString reason;
        bool operator==(const Skipped&) const = default;
    };
    struct Failed {
        QString url;
        QString reason;
        bool operator==(const Failed&) const = default;
    };
    QList<Exported> exported;
    QList<Skipped> skipped;
    QList<Failed> failed;
    bool cancelled = false; // the user stopped the export before every item was handled
    bool operator==(const ImageExportReport&) const = default;
};

// The model of the Image Utilities workspace: the added images (each decoded
// once), one set of options for all of them, the selection, a size estimate
// of the selected image's output and the report of the last write.
//
// Decoding, encoding and writing run on a pool of at most one thread per
// core; results come back to the main thread, where the batch lives.
class ImageBatch : public QObject {
    Q_OBJECT
public:
    explicit ImageBatch(QObject* parent = nullptr);
    ~ImageBatch() override;

    static constexpr qint64 previewBound = 1400;
    // The decoded images of the batch together take at most this much memory.
    static constexpr qint64 maximumDecodedBytes = qint64(8) << 30;

    // The batch kept under "image-utilities.batch".
    static std::shared_ptr<ImageBatch> lookup(CapabilityStateStore& store);

    const QList<ImageBatchItem>& items() const { return m_items; }
    const ImageTransformOptions& options() const { return m_options; }
    // Changing the options restarts the size estimate.
    void setOptions(const ImageTransformOptions& options);
    const std::optional<ImageExportReport>& lastReport() const { return m_lastReport; }
    void dismissReport();
    std::optional<QUuid> selectedID() const { return m_selectedID; }
    void setSelectedID(const std::optional<QUuid>& id);
    std::optional<qint64> estimatedBytes() const { return m_estimatedBytes; }

    // Decodes the files in the background and appends those that are images
    // and not already present (compared by their cleaned absolute paths),
    // in the given order; `added` reports how many were taken.
    void add(const QStringList& paths);
    // Why some added files were not taken (not readable, cut short, or the
    // memory bound), naming them; cleared by a later add that takes
    // everything and by clear().
    const std::optional<QString>& notice() const { return m_notice; }
    // Below the usual bound, for tests.
    void setBudgetForTesting(qint64 usedBytes) { *m_budget = usedBytes; }
    bool isAdding() const { return m_pendingAdds > 0; }
    void remove(const QUuid& id);
    void clear();

    QList<ImagePreviewRow> previewRows() const;
    std::optional<ImageBatchItem> selectedItem() const;
    std::optional<ImagePreviewRow> selectedPreviewRow() const;
    QString firstFileName() const;

    // The selected image as it will stand (rotated and mirrored, not resized), for display.
    QImage previewImage(const ImageBatchItem& item, qint64 maxPixel);
    QImage displayBase(const ImageBatchItem& item, qint64 maxPixel);
    int previewDrawCount() const { return m_previewDraws; }

    // Restarts the size estimate: one encode 0.4 s after the last request.
    void scheduleEstimate();
    int estimatesStarted() const { return m_estimatesStarted; }

    // Writes every image into `folder` under its output name, never over an
    // existing file. Reports through `lastReport`.
    void exportTo(const QString& folder);
    void cancelExport();
    bool isExporting() const { return m_exporting; }
    // Writes one image to `destination`, replacing what is there.
    void write(const ImageBatchItem& item, const QString& destination);
    // Only with exactly one image; false (and nothing written) otherwise.
    bool saveAs(const QString& destination);
    bool overwriteInPlace();
    bool isWriting() const { return m_writing; }

Q_SIGNALS:
    void itemsChanged();
    void optionsChanged();
    void selectionChanged();
    void estimateChanged();
    void reportChanged();
    void busyChanged();
    void exportProgress(int done, int total);
    void added(int count);
    void noticeChanged();
    void estimateStarted();

private:
    struct ExportJob;
    void runExportWave(const std::shared_ptr<ExportJob>& job);
    void finishExport(const std::shared_ptr<ExportJob>& job);
    void runEstimate();
    void setNotice(const std::optional<QString>& notice);
    static QThreadPool& pool();

    QList<ImageBatchItem> m_items;
    ImageTransformOptions m_options;
    std::optional<ImageExportReport> m_lastReport;
    std::optional<QUuid> m_selectedID;
    std::optional<qint64> m_estimatedBytes;
    QHash<QUuid, QImage> m_displayBaseCache;
    QHash<QString, QImage> m_previewCache;
    QSet<QString> m_pendingPaths;
    QTimer* m_estimateTimer;
    quint64 m_generation = 0;     // bumped by clear(): results of older adds are dropped
    quint64 m_estimateToken = 0;  // only the newest estimate may publish
    int m_pendingAdds = 0;
    int m_estimatesStarted = 0;
    int m_previewDraws = 0;
    bool m_exporting = false;
    bool m_writing = false;
    std::shared_ptr<std::atomic<bool>> m_exportCancel;
    std::optional<QString> m_notice;
    // Bytes of decoded images held or being taken in; shared with the decoders.
    std::shared_ptr<std::atomic<qint64>> m_budget = std::make_shared<std::atomic<qint64>>(0);
};
