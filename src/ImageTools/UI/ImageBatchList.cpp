/*
 * Shows a batch of images as a list, one row per image with its sizes before and after, its output
 * name and a remove mark. refresh() copies the preview rows and the selected id out of the batch,
 * and the view is answered from that copy, so a change in the batch shows only after the next
 * refresh(). The delegate paints from the model and turns the release of a left click into a
 * remove or select signal carrying the row's id; it changes neither batch nor selection itself.
 */
#include "ImageTools/UI/ImageBatchList.h"

#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
QString sizeText(const ImageDimensions& d)
{
    return QStringLiteral("%1×%2").arg(d.width).arg(d.height);
}

// Measured in sizeHint() and drawn in paint(), so the row height fits its text.
QFont rowFont()
{
    QFont font = QORTheme::monoCaption();
    return font;
}

constexpr int kSpacing = 8;
constexpr int kSizeWidth = 86;
constexpr int kOutputWidth = 130;
constexpr int kArrow = 10;
constexpr int kRemove = 14;
} // namespace

ImageBatchListModel::ImageBatchListModel(ImageBatch& batch, QObject* parent) : QAbstractListModel(parent), m_batch(batch)
{
    refresh();
}

int ImageBatchListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ImageBatchListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const auto& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.name;
    case Qt::ToolTipRole:
        return row.name;
    case IdRole:
        return row.id;
    default:
        return {};
    }
}

// Matches by id, not position; false when nothing is selected or the index is out of range.
bool ImageBatchListModel::isSelected(int i) const
{
    return m_selected && i >= 0 && i < m_rows.size() && m_rows[i].id == *m_selected;
}

void ImageBatchListModel::refresh()
{
    const QList<ImagePreviewRow> rows = m_batch.previewRows();
    const auto selectedItem = m_batch.selectedItem();
    const std::optional<QUuid> selected = selectedItem ? std::optional<QUuid>(selectedItem->id) : std::nullopt;
    // Ids are compared place by place, so an added, removed or reordered row resets the model. The
    // size test comes first and keeps m_rows[i] in range.
    bool sameIds = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameIds && i < rows.size(); ++i)
        sameIds = rows[i].id == m_rows[i].id;
    if (!sameIds) {
        beginResetModel();
        m_rows = rows;
        m_selected = selected;
        endResetModel();
        return;
    }
    // Taken before m_selected is overwritten. A moved selection announces every row, which covers
    // both the one losing the highlight and the one gaining it.
    const bool selectionMoved = selected != m_selected;
    m_selected = selected;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] != m_rows[i] || selectionMoved) {
            m_rows[i] = rows[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
}

// paint() and editorEvent() both pass option.rect; with different rectangles, clicks would miss
// the drawn mark.
QRect ImageBatchRowDelegate::removeRect(const QRect& rowRect)
{
    const QRect inner = rowRect.adjusted(6, 3, -6, -3);
    // right() is the last pixel inside a QRect, hence the + 1: in a row 500 wide from x = 0, inner
    // ends at 493 and the mark covers 480 to 493.
    return QRect(inner.right() - kRemove + 1, inner.center().y() - kRemove / 2, kRemove, kRemove);
}

QSize ImageBatchRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    const QFontMetrics metrics(rowFont());
    // At this width, 422, the fixed columns and gaps leave the name 44 pixels.
    return QSize(kSizeWidth * 2 + kOutputWidth + 120, std::max(metrics.height(), kRemove) + 6 + 2);
}

void ImageBatchRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const ImageBatchListModel*>(index.model());
    if (!model)
        return;
    const ImagePreviewRow& row = model->row(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rowRect = option.rect.adjusted(0, 1, 0, -1); // 2 px between rows
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rowRect), 6, 6);
    painter->fillPath(shape, model->isSelected(index.row()) ? QORTheme::accent().color(0.2)
                                                            : QORTheme::shade(0.08).color());

    const QRect inner = rowRect.adjusted(6, 0, -6, 0);
    const QColor secondary = QORTheme::textSecondary().color();
    const QFont font = rowFont();
    painter->setFont(font);
    const QFontMetrics metrics(font);

    int right = inner.right() + 1;
    const QRect remove = removeRect(option.rect);
    QORSymbol::paint(*painter, remove, QStringLiteral("xmark.circle.fill"), secondary);
    // Columns are laid out from the right edge inwards, each moving `right` past itself and a gap,
    // so the fixed ones line up across rows and the name gets the rest.
    right = remove.left() - kSpacing;

    const QRect output(right - kOutputWidth, inner.top(), kOutputWidth, inner.height());
    painter->setPen(secondary);
    painter->drawText(output, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(row.outputName, Qt::ElideMiddle, output.width()));
    right = output.left() - kSpacing;

    const QRect target(right - kSizeWidth, inner.top(), kSizeWidth, inner.height());
    painter->setPen(row.willChange ? QORTheme::accent().color() : secondary);
    painter->drawText(target, Qt::AlignLeft | Qt::AlignVCenter, sizeText(row.targetDimensions));
    right = target.left() - kSpacing;

    const QRect arrow(right - kArrow, inner.center().y() - kArrow / 2, kArrow, kArrow);
    QORSymbol::paint(*painter, arrow, QStringLiteral("arrow.right"), secondary);
    right = arrow.left() - kSpacing;

    const QRect original(right - kSizeWidth, inner.top(), kSizeWidth, inner.height());
    painter->setPen(secondary);
    // Right-aligned, with the target size left-aligned, so both sit against the arrow.
    painter->drawText(original, Qt::AlignRight | Qt::AlignVCenter, sizeText(row.originalDimensions));
    right = original.left() - kSpacing;

    // In a narrow row `right` can fall left of inner.left(); the width then stays 0.
    const QRect name(inner.left(), inner.top(), std::max(0, right - inner.left()), inner.height());
    painter->setPen(QORTheme::textPrimary().color());
    painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(row.name, Qt::ElideMiddle, name.width()));
    painter->restore();
}

bool ImageBatchRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease || !index.isValid())
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // Read now, since the index may be stale once the queued call runs. The mark takes clicks up
    // to 3 pixels outside its edges, 20×20 in all.
    const QUuid id = index.data(ImageBatchListModel::IdRole).toUuid();
    // Queued: removing resets the model the view is still delivering this event for.
    if (removeRect(option.rect).adjusted(-3, -3, 3, 3).contains(mouse->position().toPoint()))
        QMetaObject::invokeMethod(this, [this, id] { Q_EMIT removeRequested(id); }, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(this, [this, id] { Q_EMIT selectRequested(id); }, Qt::QueuedConnection);
    return true;
}
