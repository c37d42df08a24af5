#pragma once
#include <QStyledItemDelegate>

// Draws one page row: the thumbnail (or a grey placeholder while it is being
// made), "Page N", "Rotated N°" when turned, and the selection mark, over an
// accent wash while selected.
class PDFPageRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int rowHeight = 72 + 2 * 3 + 2;
};
