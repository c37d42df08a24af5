#pragma once
#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// Row widgets kept by id in one column and updated in place: a refresh
// creates missing rows, drops gone ones (deleted later, so never inside their
// own handlers), puts the rows in the given order and lays a divider between
// neighbours.
template <class Row>
class QORKeyedRows {
public:
    QORKeyedRows(QBoxLayout* column, std::function<QWidget*()> makeDivider)
        : m_column(column), m_makeDivider(std::move(makeDivider))
    {
    }

    // `idOf(item)` names a row, `make()` creates a missing one and
    // `apply(row, item)` brings a row up to date.
    template <class Item, class IdOf, class Make, class Apply>
    void update(const QList<Item>& items, IdOf idOf, Make make, Apply apply)
    {
        QSet<QString> ids;
        for (const Item& item : items)
            ids.insert(idOf(item));
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            if (!ids.contains(it.key())) {
                it.value()->hide();
                it.value()->deleteLater();
                it = m_rows.erase(it);
            } else {
                ++it;
            }
        }
        for (QWidget* divider : std::as_const(m_dividers)) {
            m_column->removeWidget(divider);
            divider->deleteLater();
        }
        m_dividers.clear();
        for (const Item& item : items) {
            Row*& row = m_rows[idOf(item)];
            if (!row)
                row = make();
            apply(row, item);
            m_column->removeWidget(row);
        }
        for (qsizetype i = 0; i < items.size(); ++i) {
            m_column->addWidget(m_rows.value(idOf(items[i])));
            if (i + 1 < items.size()) {
                QWidget* divider = m_makeDivider();
                m_column->addWidget(divider);
                m_dividers.append(divider);
            }
        }
    }

    Row* row(const QString& id) const { return m_rows.value(id); }

private:
    QBoxLayout* m_column;
    std::function<QWidget*()> m_makeDivider;
    QHash<QString, Row*> m_rows;
    QList<QWidget*> m_dividers;
};
