#pragma once
#include "ImageTools/ImageBatch.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

// The rows of the batch list, kept in step with the batch: rows of the same
// images update in place; adding or removing images resets the list.
class ImageBatchListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1 };

    explicit ImageBatchListModel(ImageBatch& batch, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const ImagePreviewRow& row(int i) const { return m_rows.at(i); }
    bool isSelected(int i) const;
    void refresh();

private:
    ImageBatch& m_batch;
    QList<ImagePreviewRow> m_rows;
    std::optional<QUuid> m_selected;
};

// Draws one row: name, old size → new size, output name and a Remove button.
class ImageBatchRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the Remove button of a row drawn in `rowRect` sits.
    static QRect removeRect(const QRect& rowRect);

Q_SIGNALS:
    void removeRequested(const QUuid& id);
    void selectRequested(const QUuid& id);
};
