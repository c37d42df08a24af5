#pragma once
#include "TextTools/LineDiff.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

// The rows of a comparison result for a list view: one row per entry,
// identified by position. Replaced as a whole after each compare.
class DiffLineModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1 };

    explicit DiffLineModel(QObject* parent = nullptr);

    void setLines(const QList<DiffLine>& lines);
    const QList<DiffLine>& lines() const { return m_lines; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<DiffLine> m_lines;
};

// Draws a result row: the marker in a 12 px column and the line, monospaced,
// over a green or red wash for added and removed lines.
class DiffLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DiffLineDelegate(QObject* parent = nullptr);

    static QString marker(DiffLine::Kind kind);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QFont m_font;
    QFont m_markerFont;
};
