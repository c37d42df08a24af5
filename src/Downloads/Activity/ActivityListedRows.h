#pragma once
#include <QAbstractProxyModel>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <vector>

#include "Downloads/Activity/ActivityEntry.h"

class ActivityEntriesModel;

// The rows a group lists of its model (ActivityEntry::visibleRows): never a
// cancelled row, and past `limit` rows, unless every row is asked for, only
// the working and failed rows with the first few waiting and done ones.
// Values pass through in place; the model is reset only when the set of
// listed rows changes. Rows changing state are listed anew at most every
// `relistIntervalMs` (a playlist of thousands moves on by many rows a second).
class ActivityListedRows : public QAbstractProxyModel {
    Q_OBJECT
public:
    ActivityListedRows(ActivityEntriesModel* rows, int limit, bool showAll, QObject* parent = nullptr);

    bool showsAll() const { return m_showAll; }
    void setShowAll(bool showAll);
    int hiddenDone() const { return m_hiddenDone; }
    int hiddenWaiting() const { return m_hiddenWaiting; }

    static constexpr int relistIntervalMs = 100;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

Q_SIGNALS:
    // The listed rows or the hidden counts changed.
    void listingChanged();

private:
    void relist();
    void scheduleRelist();
    const QList<ActivityEntry>& sourceEntries() const;
    void forwardChanges(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

    // Kept elsewhere (with the queue), and may go before this does.
    QPointer<ActivityEntriesModel> m_rows;
    int m_limit;
    bool m_showAll;
    std::vector<int> m_listed; // source rows, ascending
    // Each source row's state as last listed, to tell a state change from new values.
    std::vector<int> m_kinds;
    QTimer* m_relistTimer;
    QElapsedTimer m_lastRelist;
    int m_hiddenDone = 0;
    int m_hiddenWaiting = 0;
};
