/*
 * Shows a diff as a flat list: the model holds the lines and the delegate paints them. setLines()
 * replaces the content as a whole, and data() offers a line's text and, under KindRole, its kind.
 * The delegate reads both through the index and derives the background, the marker and the colours
 * from the kind. It creates its fonts once and uses the same text font for painting and for the
 * row height.
 */
#include "TextTools/UI/DiffLineModel.h"

#include "SharedUI/QORTheme.h"

#include <QPainter>

DiffLineModel::DiffLineModel(QObject* parent) : QAbstractListModel(parent) {}

void DiffLineModel::setLines(const QList<DiffLine>& lines)
{
    // The list may change only between these two calls, which tell attached views to drop their
    // old indexes and read the rows anew.
    beginResetModel();
    m_lines = lines;
    endResetModel();
}

int DiffLineModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent has none to report.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant DiffLineModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const DiffLine& line = m_lines[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        // An empty line shows a space so the row keeps its height.
        return line.text.isEmpty() ? QStringLiteral(" ") : line.text;
    case Qt::ToolTipRole:
        return {};
    case KindRole:
        return int(line.kind);
    default:
        return {};
    }
}

DiffLineDelegate::DiffLineDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_font(QORTheme::monoCaption()), m_markerFont(QORTheme::monoCaption())
{
    m_markerFont.setBold(true);
}

QString DiffLineDelegate::marker(DiffLine::Kind kind)
{
    switch (kind) {
    case DiffLine::Kind::added:
        return QStringLiteral("+");
    case DiffLine::Kind::removed:
        return QStringLiteral("\u2212"); // a minus sign, unlike the copied text's hyphen
    case DiffLine::Kind::same:
        break;
    }
    return QStringLiteral(" ");
}

void DiffLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto kind = DiffLine::Kind(index.data(DiffLineModel::KindRole).toInt());
    // The view uses the same painter for other rows, so font and pen are restored at the end.
    painter->save();
    const QRect row = option.rect;
    if (kind == DiffLine::Kind::added)
        painter->fillRect(row, QORTheme::success().color(0.13));
    else if (kind == DiffLine::Kind::removed)
        painter->fillRect(row, QORTheme::danger().color(0.13));
    // Painted over the diff colour but translucent, so a selected row still shows its kind.
    if (option.state & QStyle::State_Selected)
        painter->fillRect(row, QORTheme::accent().color(0.22));

    const QRect inner = row.adjusted(6, 1, -6, -1);
    QColor markerColor = QORTheme::textPrimary().color();
    if (kind == DiffLine::Kind::added)
        markerColor = QORTheme::successTint().color();
    else if (kind == DiffLine::Kind::removed)
        markerColor = QORTheme::dangerTint().color();
    painter->setFont(m_markerFont);
    painter->setPen(markerColor);
    painter->drawText(QRect(inner.left(), inner.top(), 12, inner.height()), Qt::AlignCenter, marker(kind));

    painter->setFont(m_font);
    painter->setPen(kind == DiffLine::Kind::same ? QORTheme::textSecondary().color() : QORTheme::textPrimary().color());
    // The text starts after the 12 px marker column and an 8 px gap. A row 200 px wide leaves 188
    // inside the margins and 168 for the text.
    const QRect textRect(inner.left() + 12 + 8, inner.top(), inner.width() - 20, inner.height());
    // Measured after setFont(), so the width is that of the text font and not of the bold marker.
    const QString text = painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    painter->restore();
}

QSize DiffLineDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The 2 extra pixels match the margins of 1 px above and below that paint() leaves: a font
    // height of 14 gives a row of 16.
    return {200, QFontMetrics(m_font).height() + 2};
}
