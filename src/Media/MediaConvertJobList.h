#pragma once
#include <QAbstractListModel>
#include <QUuid>

class MediaConvertModel;

// The conversion queue's files as rows of a list, for the page's list view.
// It lives with the queue for the life of the application; the queue tells it
// of every change, so a job that changes state repaints its own row only and
// a thousand files cost the page no widget each.
class MediaConvertJobList : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        PathRole,      // the source file
        DetailRole,    // the detail line under the name
        KindRole,      // MediaConvertModel::State::Kind as an int
        ProgressRole,  // 0..1
        OutputRole,    // the finished file (done rows)
        ConvertingRole, // a run is in progress (waiting rows offer Cancel then)
        CancellingRole  // a running row's Cancel was pressed
    };

    explicit MediaConvertJobList(const MediaConvertModel& queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a listed job; -1 when it is not listed.
    int rowOf(const QUuid& id) const;

private:
    friend class MediaConvertModel;
    // Called by the queue around its changes of the list.
    void beginAppend(int count);
    void endAppend() { endInsertRows(); }
    void beginRemove(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemove() { endRemoveRows(); }
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void rowChanged(int row, const QList<int>& roles = {});
    void allRowsChanged(const QList<int>& roles = {});

    const MediaConvertModel& m_queue;
};
