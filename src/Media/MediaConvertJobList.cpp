/*
 * Gives a Qt view its rows by reading the queue's job list at each request, so no second copy has
 * to be kept in step. What must match is the signalling: the queue calls the begin and end methods
 * around its own changes, and altered rows are announced through dataChanged with the roles that
 * changed.
 */
#include "Media/MediaConvertJobList.h"

#include "Media/MediaConvertModel.h"
#include "Media/MediaConvertTexts.h"

#include <QFileInfo>

MediaConvertJobList::MediaConvertJobList(const MediaConvertModel& queue, QObject* parent)
    : QAbstractListModel(parent)
    , m_queue(queue)
{
}

int MediaConvertJobList::rowCount(const QModelIndex& parent) const
{
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_queue.jobs().size());
}

QVariant MediaConvertJobList::data(const QModelIndex& index, int role) const
{
    const auto& jobs = m_queue.jobs();
    if (!index.isValid() || index.row() < 0 || index.row() >= jobs.size())
        return {};
    const MediaConvertModel::Job& job = jobs.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QFileInfo(job.path).fileName();
    case Qt::ToolTipRole:
        return job.path;
    case Qt::AccessibleTextRole:
        return QFileInfo(job.path).fileName() + QStringLiteral(", ") + MediaConvertTexts::detail(job);
    case IdRole:
        return job.id;
    case PathRole:
        return job.path;
    case DetailRole:
        return MediaConvertTexts::detail(job);
    case KindRole:
        return int(job.state.kind);
    case ProgressRole:
        return job.progress;
    case OutputRole:
        return job.state.result.outputPath;
    case ConvertingRole:
        // Belongs to the queue, not to the job, so a flip has to be announced for all rows.
        return m_queue.isConverting();
    case CancellingRole:
        return job.cancelling;
    default:
        return {};
    }
}

QHash<int, QByteArray> MediaConvertJobList::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(PathRole, "path");
    names.insert(DetailRole, "detail");
    names.insert(KindRole, "kind");
    names.insert(ProgressRole, "progress");
    names.insert(OutputRole, "output");
    names.insert(ConvertingRole, "converting");
    names.insert(CancellingRole, "cancelling");
    return names;
}

int MediaConvertJobList::rowOf(const QUuid& id) const
{
    const auto& jobs = m_queue.jobs();
    for (qsizetype i = 0; i < jobs.size(); ++i)
        if (jobs.at(i).id == id)
            return int(i);
    return -1;
}

void MediaConvertJobList::beginAppend(int count)
{
    // Must be read before the queue grows. With 3 jobs listed and 2 coming, the announced rows are
    // 3 to 4, both ends included.
    const int first = rowCount();
    beginInsertRows({}, first, first + count - 1);
}

void MediaConvertJobList::rowChanged(int row, const QList<int>& roles)
{
    // Also absorbs the -1 that rowOf returns for an unlisted id.
    if (row < 0 || row >= rowCount())
        return;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at, roles);
}

void MediaConvertJobList::allRowsChanged(const QList<int>& roles)
{
    if (rowCount() == 0)
        return;
    Q_EMIT dataChanged(index(0), index(rowCount() - 1), roles);
}
