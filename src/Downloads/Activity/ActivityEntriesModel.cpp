/*
 * Holds the rows of a group and tells views about changes with the narrowest signal that fits.
 * Callers hand over either the complete new list or a single row; both paths compare with the
 * stored entries first, so equal values cause no signal. The signals let views ask for values
 * again through the role lookup, which reads straight from the stored entries and builds the
 * spoken text on demand.
 */
#include "ActivityEntriesModel.h"

namespace {
QString entryRowNumber(int number) { return QString::asprintf("%02d", number); }
} // namespace

ActivityEntriesModel::ActivityEntriesModel(QObject* parent) : QAbstractListModel(parent) {}

int ActivityEntriesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QString ActivityEntriesModel::spokenText(const ActivityEntry& entry, int number)
{
    // Row 7 starts with "07" and the title; from 100 on the number simply grows wider.
    QStringList parts{entryRowNumber(number) + QLatin1Char(' ') + entry.title};
    if (!entry.detail.isEmpty())
        parts << entry.detail;
    if (entry.state.is(ActivityEntry::State::Kind::failed) && !entry.state.message.isEmpty())
        parts << entry.state.message;
    return parts.join(QStringLiteral(", "));
}

QVariant ActivityEntriesModel::data(const QModelIndex& index, int role) const
{
    // Row numbers are checked here because the list access below has no fallback for a row outside
    // it.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return {};
    const ActivityEntry& e = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return e.title;
    case Qt::AccessibleTextRole: return spokenText(e, index.row() + 1);
    case IdRole: return e.id;
    case NumberRole: return index.row() + 1;
    case StateRole: return int(e.state.kind);
    case PercentRole: return e.percent;
    case DetailRole: return e.detail;
    case MessageRole: return e.state.is(ActivityEntry::State::Kind::failed) ? e.state.message : QString();
    case FixTitleRole: return e.fix ? e.fix->title() : QString();
    case SourceRole: return int(e.source.kind);
    default: return {};
    }
}

QHash<int, QByteArray> ActivityEntriesModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(IdRole, "entryID");
    names.insert(NumberRole, "number");
    names.insert(StateRole, "state");
    names.insert(PercentRole, "percent");
    names.insert(DetailRole, "detail");
    names.insert(MessageRole, "message");
    names.insert(FixTitleRole, "fixTitle");
    names.insert(SourceRole, "source");
    return names;
}

void ActivityEntriesModel::setEntry(int row, const ActivityEntry& entry)
{
    // The id is not compared by itself: an entry with another id simply replaces the row, without
    // a reset.
    if (row < 0 || row >= m_entries.size() || m_entries.at(row) == entry)
        return;
    m_entries[row] = entry;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
}

void ActivityEntriesModel::setEntries(const QList<ActivityEntry>& entries)
{
    const qsizetype common = std::min(m_entries.size(), entries.size());
    // A shorter list can't be an update in place, so it goes straight to the reset.
    bool sameRows = entries.size() >= m_entries.size();
    for (qsizetype i = 0; sameRows && i < common; ++i)
        sameRows = m_entries.at(i).id == entries.at(i).id;
    if (!sameRows) {
        beginResetModel();
        m_entries = entries;
        endResetModel();
        return;
    }
    // Changed rows in runs, one signal a run.
    qsizetype runStart = -1;
    // The loop runs one step past the shared rows, so that a run reaching the last of them is
    // still reported. With six shared rows and changes in 2, 3 and 5, it signals 2 to 3, then 5 to
    // 5 at step 6.
    for (qsizetype i = 0; i <= common; ++i) {
        const bool changed = i < common && !(m_entries.at(i) == entries.at(i));
        if (changed) {
            m_entries[i] = entries.at(i);
            if (runStart < 0)
                runStart = i;
        } else if (runStart >= 0) {
            Q_EMIT dataChanged(index(int(runStart)), index(int(i - 1)));
            runStart = -1;
        }
    }
    if (entries.size() > common) {
        // The row range is inclusive: growing from 3 to 5 entries inserts rows 3 to 4. The append
        // must stay between the begin and end calls so that views see a consistent row count.
        beginInsertRows({}, int(common), int(entries.size() - 1));
        m_entries.append(entries.mid(common));
        endInsertRows();
    }
}
