#pragma once
#include "Downloads/Activity/ActivityEntry.h"

#include <QAbstractListModel>
#include <QList>

// The rows of one activity group (a batch, or the entries of a playlist
// download) as a list model, numbered by their place in the group. Changing
// rows are updated in place: a row whose values changed reports dataChanged
// alone, so a view of thousands of rows redraws only what moved.
class ActivityEntriesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // Qt::DisplayRole is the title; Qt::ToolTipRole the whole title;
        // Qt::AccessibleTextRole the row read as one sentence.
        IdRole = Qt::UserRole + 1,
        NumberRole,   // 1-based place in the group, cancelled rows included
        StateRole,    // int of ActivityEntry::State::Kind
        PercentRole,  // 0 to 100
        DetailRole,   // the detail text
        MessageRole,  // a failed row's message, empty otherwise
        FixTitleRole, // the remedy's button text, empty when there is none
        SourceRole,   // int of ActivityEntry::Source::Kind
    };

    explicit ActivityEntriesModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ActivityEntry>& entries() const { return m_entries; }
    const ActivityEntry& entry(int row) const { return m_entries.at(row); }

    // The group's rows now. Rows with the same ids in the same places are
    // compared and reported one by one; rows added at the end are inserted;
    // any other change resets the model.
    void setEntries(const QList<ActivityEntry>& entries);
    // One row's values, when the caller knows which row changed.
    void setEntry(int row, const ActivityEntry& entry);

    // What a row says to a screen reader: number, title, detail, message.
    static QString spokenText(const ActivityEntry& entry, int number);

private:
    QList<ActivityEntry> m_entries;
};
