/*
 * Presents a shortened selection of an activity model's rows as a flat proxy model. The selection
 * is an ascending list of source rows, and mapping in both directions goes through it. Changed
 * values are forwarded at once, while state changes that may alter the selection are gathered and
 * applied at intervals through a timer. Added rows and a change of the show-all choice rebuild it
 * directly, and a source reset is passed on as a reset. The last known state of each source row is
 * kept beside the selection to tell state changes from mere progress.
 */
#include "ActivityListedRows.h"

#include "Downloads/Activity/ActivityEntriesModel.h"

#include <algorithm>
#include <utility>

// The source model must exist here, as its entries are read right away. The first listing is made
// before the signals are connected, so no change can meet an unfilled list.
ActivityListedRows::ActivityListedRows(ActivityEntriesModel* rows, int limit, bool showAll, QObject* parent)
    : QAbstractProxyModel(parent)
    , m_rows(rows)
    , m_limit(limit)
    , m_showAll(showAll)
    , m_relistTimer(new QTimer(this))
{
    QAbstractProxyModel::setSourceModel(rows);
    m_relistTimer->setSingleShot(true);
    connect(m_relistTimer, &QTimer::timeout, this, &ActivityListedRows::relist);
    const auto listed = ActivityEntry::visibleRows(rows->entries(), showAll, limit);
    m_listed.assign(listed.rows.cbegin(), listed.rows.cend());
    m_hiddenDone = listed.hiddenDone;
    m_hiddenWaiting = listed.hiddenWaiting;
    for (const ActivityEntry& entry : rows->entries())
        m_kinds.push_back(int(entry.state.kind));
    m_lastRelist.start();
    connect(rows, &QAbstractItemModel::dataChanged, this, &ActivityListedRows::forwardChanges);
    connect(rows, &QAbstractItemModel::rowsInserted, this, &ActivityListedRows::relist);
    // The rows are gone by now, so the listing is emptied without asking the source for anything.
    connect(rows, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_listed.clear();
        endResetModel();
        Q_EMIT listingChanged();
    });
    // Other rows in the same places: everything listed is new.
    connect(rows, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(rows, &QAbstractItemModel::modelReset, this, [this] {
        const auto listed = ActivityEntry::visibleRows(sourceEntries(), m_showAll, m_limit);
        m_listed.assign(listed.rows.cbegin(), listed.rows.cend());
        m_hiddenDone = listed.hiddenDone;
        m_hiddenWaiting = listed.hiddenWaiting;
        m_kinds.clear();
        for (const ActivityEntry& entry : sourceEntries())
            m_kinds.push_back(int(entry.state.kind));
        endResetModel();
        Q_EMIT listingChanged();
    });
}

const QList<ActivityEntry>& ActivityListedRows::sourceEntries() const
{
    // A static empty list gives the returned reference something lasting to point to when there is
    // no source.
    static const QList<ActivityEntry> none;
    return m_rows ? m_rows->entries() : none;
}

void ActivityListedRows::setShowAll(bool showAll)
{
    if (m_showAll == showAll)
        return;
    m_showAll = showAll;
    relist();
}

void ActivityListedRows::scheduleRelist()
{
    // A relist already on its way will read the states as they are then, so it covers this change
    // as well.
    if (m_relistTimer->isActive())
        return;
    // The first change after a quiet spell is applied at once. If 40 ms have passed since the last
    // relist, the timer waits for the interval less 40 ms, which limits how often a busy group is
    // listed again.
    const qint64 since = m_lastRelist.elapsed();
    if (since >= relistIntervalMs)
        relist();
    else
        m_relistTimer->start(int(relistIntervalMs - since));
}

void ActivityListedRows::relist()
{
    // Also called directly, so a waiting timer is stopped: this run does its work, and the
    // interval starts afresh.
    m_relistTimer->stop();
    m_lastRelist.start();
    const QList<ActivityEntry>& entries = sourceEntries();
    // The remembered states are brought up to date even when the listing turns out the same, since
    // rows may have been added.
    m_kinds.resize(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i)
        m_kinds[size_t(i)] = int(entries.at(i).state.kind);
    const auto listed = ActivityEntry::visibleRows(entries, m_showAll, m_limit);
    const bool sameRows = std::equal(m_listed.cbegin(), m_listed.cend(), listed.rows.cbegin(), listed.rows.cend());
    // The counts can change alone: a waiting row added at the end of an already shortened group,
    // with three waiting rows before it, raises just the hidden count.
    const bool sameCounts = m_hiddenDone == listed.hiddenDone && m_hiddenWaiting == listed.hiddenWaiting;
    if (sameRows && sameCounts)
        return;
    if (!sameRows) {
        // A short list in most cases; a long one changes only when rows are
        // added, cancelled or the user asks for all of them.
        beginResetModel();
        m_listed.assign(listed.rows.cbegin(), listed.rows.cend());
        endResetModel();
    }
    // Set after the reset has ended, so the hidden counts are to be read on listingChanged, not on
    // modelReset.
    m_hiddenDone = listed.hiddenDone;
    m_hiddenWaiting = listed.hiddenWaiting;
    Q_EMIT listingChanged();
}

void ActivityListedRows::forwardChanges(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                        const QList<int>& roles)
{
    // New values pass through at once. A row that changed state may list or
    // hide rows: the listing follows at its own pace. With every row listed,
    // only a row cancelled or brought back changes what is listed.
    const QList<ActivityEntry>& entries = sourceEntries();
    // Limited to rows that both the source and the remembered states hold, so neither is read past
    // its end.
    const int last = std::min(bottomRight.row(), int(std::min(entries.size(), qsizetype(m_kinds.size()))) - 1);
    bool relisting = false;
    for (int row = topLeft.row(); row <= last; ++row) {
        const int kind = int(entries.at(row).state.kind);
        // The new state is stored at once, even if the relist comes later, so the same change is
        // not noticed twice.
        const int before = std::exchange(m_kinds[size_t(row)], kind);
        if (kind == before)
            continue;
        const int cancelled = int(ActivityEntry::State::Kind::cancelled);
        if (!m_showAll || kind == cancelled || before == cancelled)
            relisting = true;
    }
    if (relisting)
        scheduleRelist();
    // Finds the listed rows within the changed range. With source rows 0, 2 and 5 listed and 1 to
    // 4 changed, only proxy row 1 is reported; a range without listed rows sends nothing. Until a
    // delayed relist runs, this still uses the old selection.
    const auto first = std::lower_bound(m_listed.cbegin(), m_listed.cend(), topLeft.row());
    const auto end = std::upper_bound(m_listed.cbegin(), m_listed.cend(), bottomRight.row());
    if (first == end)
        return;
    Q_EMIT dataChanged(index(int(first - m_listed.cbegin()), 0), index(int(end - m_listed.cbegin()) - 1, 0), roles);
}

QModelIndex ActivityListedRows::index(int row, int column, const QModelIndex& parent) const
{
    // The list is flat with one column, so a valid parent or another column has no index.
    if (parent.isValid() || column != 0 || row < 0 || row >= int(m_listed.size()))
        return {};
    return createIndex(row, column);
}

QModelIndex ActivityListedRows::parent(const QModelIndex&) const { return {}; }

int ActivityListedRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_listed.size());
}

int ActivityListedRows::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QModelIndex ActivityListedRows::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.row() >= int(m_listed.size()) || !m_rows)
        return {};
    return m_rows->index(m_listed[proxyIndex.row()], 0);
}

QModelIndex ActivityListedRows::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    // Source row 5 in a listing of 0, 2 and 5 maps to proxy row 2. The search stops at the first
    // row not below the one asked for, so the equality test is needed to give a row that isn't
    // listed, such as 3, an invalid index.
    const auto it = std::lower_bound(m_listed.cbegin(), m_listed.cend(), sourceIndex.row());
    if (it == m_listed.cend() || *it != sourceIndex.row())
        return {};
    return index(int(it - m_listed.cbegin()), 0);
}
