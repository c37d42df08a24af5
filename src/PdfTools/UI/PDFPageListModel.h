#pragma once
#include <QAbstractListModel>
#include <QSet>
#include <QTimer>
#include <QUuid>

class PDFWorkspace;

// The rows of the PDF page list: one per entry of the working document. Rows
// are updated in place while the list keeps its order (selection, rotation,
// thumbnails arriving, coalesced), and reset when pages come, go or move.
class PDFPageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        PositionRole = Qt::UserRole + 1, // zero-based
        RotationRole,                    // the entry's extra degrees
        SelectedRole,                    // bool
        ThumbnailRole,                   // QImage, or invalid while none
    };

    explicit PDFPageListModel(PDFWorkspace& workspace, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The size thumbnails are asked for and shown at, in points.
    static QSizeF thumbnailSize() { return {56, 72}; }

private:
    void pagesChanged();
    void flushThumbnails();

    PDFWorkspace& m_workspace;
    QList<QUuid> m_ids;
    QHash<QUuid, int> m_rowOf;
    QSet<QUuid> m_arrivedThumbnails;
    QTimer m_thumbnailFlush;
};
